#!/usr/bin/env bash
# Times the collection mode's catalogue reader on one generated catalogue written both
# ways, as XML (bench/gen_dat.py, ~100 MB) and as ClrMamePro text (bench/gen_cmpro.py,
# the same games and roms), side by side in one process, with the strict DAT reader on
# the XML as the anchor; then the throughput ratio of the text reader to the XML reader.
#
#   bench/catalogue.sh [runs]        (default 10 timed parses per file)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
runs=${1:-10}

cmake --preset release >/dev/null
cmake --build --preset release --target catalogue_read >/dev/null

xml=bench/data/catalogue.dat
cmpro=bench/data/catalogue-cmpro.dat
[ -f "$xml" ] || python3 bench/gen_dat.py --out "$xml"
[ -f "$cmpro" ] && [ "$cmpro" -nt "$xml" ] || python3 bench/gen_cmpro.py "$xml" "$cmpro"

echo "load average before the runs: $(cut -d' ' -f1-3 /proc/loadavg)"
out=$(build/release/catalogue_read "$runs" "$xml" "$cmpro")
echo "$out"
echo "load average after the runs: $(cut -d' ' -f1-3 /proc/loadavg)"
grep -v "^load" <<<"$out" | awk '
  { for (i = 1; i <= NF; ++i) if ($i == "MB/s" || $i == "MB/s;") { rate[NR] = $(i - 1); break } }
  END { printf "ClrMamePro text / XML, per byte: %.2fx\n", rate[2] / rate[1] }
'

#!/usr/bin/env bash
# Times -dats over a pack of 150 catalogues (bench/gen_pack.py, about 150 MB, the
# largest about 45 MB) and the 5,000-file set (bench/gen_collection.py), against:
#   - with -jobs on all cores: the same run with only the largest catalogue
#     (target <= 1.30);
#   - on one thread: the sum of the DAT-only runs of each catalogue plus one scan of the
#     set with a catalogue that lists nothing (target <= 1.10);
# and the peak memory of the pack's runs against twice the pack's size plus the
# largest catalogue's run (target: at most that).
#
#   bench/collection.sh [runs]      (default 5 timed runs per command; best of them)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
runs=${1:-5}
. bench/best_ms.sh

cmake --preset release >/dev/null
cmake --build --preset release --target romaudit >/dev/null

data=bench/data
if [ ! -d "$data/small" ]; then
  python3 -c 'import sys; sys.path.insert(0, "bench"); import gen_collection as g; g.write_small(sys.argv[1])' "$data"
fi
[ -d "$data/pack" ] || python3 bench/gen_pack.py "$data"
mkdir -p "$data/empty"
none=$data/pack-none.dat
printf '<?xml version="1.0"?>\n<datafile></datafile>\n' >"$none"
largest=$(find "$data/pack" -name '*.dat' -printf '%s %p\n' | sort -n | tail -1 | cut -d' ' -f2-)
pack_bytes=$(find "$data/pack" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
cat "$data"/small/* >/dev/null  # warm the page cache
find "$data/pack" -type f -exec cat {} + >/dev/null

program=build/release/romaudit
echo "pack: $(find "$data/pack" -name '*.dat' | wc -l) catalogues, $((pack_bytes / 1000000)) MB; largest: $largest"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

pack_jobs=$(best_ms "$program" -dats "$data/pack" -input "$data/small" -jobs 0)
largest_jobs=$(best_ms "$program" -dats "$largest" -input "$data/small" -jobs 0)
pack_one=$(best_ms "$program" -dats "$data/pack" -input "$data/small")
scan_one=$(best_ms "$program" -dat "$none" -input "$data/small")
dat_sum=0
while IFS= read -r -d '' catalogue; do
  t=$(best_ms "$program" -dat "$catalogue" -input "$data/empty")
  dat_sum=$(awk -v a="$dat_sum" -v b="$t" 'BEGIN { printf "%.1f", a + b }')
done < <(find "$data/pack" -name '*.dat' -print0)

peak_kib() { /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -1; }
peak_pack_jobs=$(peak_kib "$program" -dats "$data/pack" -input "$data/small" -jobs 0)
peak_pack_one=$(peak_kib "$program" -dats "$data/pack" -input "$data/small")
peak_largest=$(peak_kib "$program" -dats "$largest" -input "$data/small" -jobs 0)
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

awk -v pj="$pack_jobs" -v lj="$largest_jobs" -v p1="$pack_one" -v s1="$scan_one" -v ds="$dat_sum" \
    -v mj="$peak_pack_jobs" -v m1="$peak_pack_one" -v ml="$peak_largest" -v pb="$pack_bytes" 'BEGIN {
  printf "  -jobs 0: pack %.1f ms, largest only %.1f ms: ratio %.3f (target <= 1.30)\n", pj, lj, pj / lj
  printf "  1 thread: pack %.1f ms, catalogues alone %.1f ms + scan %.1f ms: ratio %.3f (target <= 1.10)\n", p1, ds, s1, p1 / (ds + s1)
  limit = 2 * pb / 1024 + ml
  printf "  peak memory: pack -jobs 0 %.1f MiB, 1 thread %.1f MiB; largest %.1f MiB; limit 2 x pack + largest = %.1f MiB\n", mj / 1024, m1 / 1024, ml / 1024, limit / 1024
}'

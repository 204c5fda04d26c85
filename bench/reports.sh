#!/usr/bin/env bash
# Times a whole run of the benchmark's 200,000-rom catalogue (bench/gen_dat.py) over its
# 5,000 files (bench/gen_collection.py) without reports and with both -json and
# -fixdat, side by side in one run, and prints the ratio (target <= 1.20). Nothing in
# that catalogue matches those files, so both reports list every game: the largest
# reports the catalogue can give.
#
#   bench/reports.sh [runs]      (default 10 timed runs per command)
#
# The reports go to a fresh folder under $ROMAUDIT_REPORTS_DIR (default: the system's
# temporary folder); pointing it at a memory file system (/dev/shm) leaves out the
# flush to disk, to tell the cost of making the reports from that of storing them.
# With ROMAUDIT_BASELINE naming another build of the program (one from before a change),
# its plain run is timed too, in the same run.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
runs=${1:-10}

cmake --preset release >/dev/null
cmake --build --preset release --target romaudit >/dev/null

data=bench/data
dat=$data/catalogue.dat
[ -f "$dat" ] || python3 bench/gen_dat.py --out "$dat"
if [ ! -d "$data/small" ]; then
  # Only the small files: the large ones (gen_collection.py's other 3 GB) are not used.
  python3 -c 'import sys; sys.path.insert(0, "bench"); import gen_collection as g; g.write_small(sys.argv[1])' "$data"
fi
cat "$data"/small/* >/dev/null  # warm the page cache

out=$(mktemp -d -p "${ROMAUDIT_REPORTS_DIR:-${TMPDIR:-/tmp}}")
trap 'rm -rf "$out"' EXIT
program=build/release/romaudit
plain="$program -dat $dat -input $data/small"
reports="$plain -json $out/report.json -fixdat $out/fixdat.dat"

commands=("$plain" "$reports")
[ -n "${ROMAUDIT_BASELINE:-}" ] && commands+=("$ROMAUDIT_BASELINE -dat $dat -input $data/small")

json=$(mktemp)
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
hyperfine -N --style none --warmup 1 --runs "$runs" --export-json "$json" "${commands[@]}" >/dev/null
echo "load average: $load_before before the runs, $(cut -d' ' -f1-3 /proc/loadavg) after"
python3 - "$json" "$out" <<'PY'
import json, os, sys
results = json.load(open(sys.argv[1]))["results"]
plain, reports = (r["median"] for r in results[:2])
sizes = {name: os.path.getsize(os.path.join(sys.argv[2], name)) for name in ("report.json", "fixdat.dat")}
print(f"  whole run, no reports          {plain:8.3f} s (median)")
print(f"  whole run, -json and -fixdat   {reports:8.3f} s (median)")
print("  report sizes: " + ", ".join(f"{n} {s / 1e6:.1f} MB" for n, s in sizes.items()))
ratio = reports / plain
print(f"  with reports / without         = {ratio:.3f}  (target <= 1.20: {'ok' if ratio <= 1.2 else 'MISSED'})")
if len(results) > 2:
    base = results[2]["median"]
    print(f"  baseline build, no reports     {base:8.3f} s (median); ours / baseline = {plain / base:.3f}")
PY
rm -f "$json"

#!/usr/bin/env bash
# Times a whole run of the benchmark's 200,000-rom catalogue (bench/gen_dat.py) over its
# 5,000 files (bench/gen_collection.py) without reports, with both -json and -fixdat,
# and with -html, side by side in one run, and prints the ratios (targets <= 1.20 and
# <= 1.10), the sizes (the page under 2x the JSON report) and, when chromium and the
# browser test's driver are there (npm ci in tests/browser, as scripts/test does), how
# soon the page is usable in headless Chromium (target <= 2 s). Nothing in that
# catalogue matches those files, so the reports list every game: the largest reports the
# catalogue can give.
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
html="$plain -html $out/report.html"

# The page before the two larger reports: their 96 MB still being flushed would slow it.
commands=("$plain" "$html" "$reports")
[ -n "${ROMAUDIT_BASELINE:-}" ] && commands+=("$ROMAUDIT_BASELINE -dat $dat -input $data/small")

json=$(mktemp)
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
hyperfine -N --style none --warmup 1 --runs "$runs" --export-json "$json" "${commands[@]}" >/dev/null
echo "load average: $load_before before the runs, $(cut -d' ' -f1-3 /proc/loadavg) after"
python3 - "$json" "$out" <<'PY'
import json, os, sys
results = json.load(open(sys.argv[1]))["results"]
plain, html, reports = (r["median"] for r in results[:3])
sizes = {name: os.path.getsize(os.path.join(sys.argv[2], name)) for name in ("report.json", "fixdat.dat", "report.html")}
print(f"  whole run, no reports          {plain:8.3f} s (median)")
print(f"  whole run, -json and -fixdat   {reports:8.3f} s (median)")
print(f"  whole run, -html               {html:8.3f} s (median)")
print("  report sizes: " + ", ".join(f"{n} {s / 1e6:.1f} MB" for n, s in sizes.items()))
ratio = reports / plain
print(f"  with reports / without         = {ratio:.3f}  (target <= 1.20: {'ok' if ratio <= 1.2 else 'MISSED'})")
ratio = html / plain
print(f"  with -html / without           = {ratio:.3f}  (target <= 1.10: {'ok' if ratio <= 1.1 else 'MISSED'})")
page = sizes["report.html"] / sizes["report.json"]
print(f"  page / JSON report             = {page:.2f}x  (target < 2: {'ok' if page < 2 else 'MISSED'})")
if len(results) > 3:
    base = results[3]["median"]
    print(f"  baseline build, no reports     {base:8.3f} s (median); ours / baseline = {plain / base:.3f}")
PY
rm -f "$json"
if [ -d tests/browser/node_modules/playwright-core ] && command -v chromium >/dev/null; then
  node tests/browser/page_ready.mjs "$out/report.html" 5 | sed 's/^/  page: /'
else
  echo "  page: not opened (no chromium, or no npm ci in tests/browser)"
fi

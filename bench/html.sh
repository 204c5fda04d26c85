#!/usr/bin/env bash
# Times a whole run of the benchmark's 200,000-rom catalogue (bench/gen_dat.py) over its
# 5,000 files without reports and with -html, side by side in one run, and prints the
# ratio (target <= 1.10); the page's size against the JSON report's (target < 2x); and
# how soon the page is usable in headless Chromium (target <= 2 s). Nothing in that
# catalogue matches those files, so the page lists every game.
#
#   bench/html.sh [runs]      (default 10 timed runs per command)
#
# Needs chromium and the browser test's driver (npm ci in tests/browser, as
# scripts/test does). The page goes to a fresh folder under $ROMAUDIT_REPORTS_DIR
# (default: the system's temporary folder).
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
  python3 -c 'import sys; sys.path.insert(0, "bench"); import gen_collection as g; g.write_small(sys.argv[1])' "$data"
fi
cat "$data"/small/* >/dev/null  # warm the page cache

out=$(mktemp -d -p "${ROMAUDIT_REPORTS_DIR:-${TMPDIR:-/tmp}}")
trap 'rm -rf "$out"' EXIT
program=build/release/romaudit
plain="$program -dat $dat -input $data/small"
html="$plain -html $out/report.html"

json=$(mktemp)
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
hyperfine -N --style none --warmup 1 --runs "$runs" --export-json "$json" "$plain" "$html" >/dev/null
echo "load average: $load_before before the runs, $(cut -d' ' -f1-3 /proc/loadavg) after"
$plain -json "$out/report.json" >/dev/null  # untimed: its size only
python3 - "$json" "$out" <<'PY'
import json, os, sys
plain, html = (r["median"] for r in json.load(open(sys.argv[1]))["results"])
page = os.path.getsize(os.path.join(sys.argv[2], "report.html"))
report = os.path.getsize(os.path.join(sys.argv[2], "report.json"))
print(f"  whole run, no reports   {plain:8.3f} s (median)")
print(f"  whole run, -html        {html:8.3f} s (median)")
ratio = html / plain
print(f"  with -html / without    = {ratio:.3f}  (target <= 1.10: {'ok' if ratio <= 1.1 else 'MISSED'})")
print(f"  page {page / 1e6:.1f} MB, JSON report {report / 1e6:.1f} MB: {page / report:.2f}x (target < 2)")
PY
rm -f "$json"
if [ -d tests/browser/node_modules/playwright-core ] && command -v chromium >/dev/null; then
  node tests/browser/page_ready.mjs "$out/report.html" 5 | sed 's/^/  page /'
else
  echo "  page: not opened (no chromium, or no npm ci in tests/browser)"
fi

#!/bin/sh
# Times the Windows build under Wine beside the Linux build over many empty files, where
# the run is all listing and opening: 100,000 empty files in one folder; the same in
# 1,000 folders of 100 with -recursive; the one folder again with a -cache that holds
# every file (nothing opened: the listing alone). Wine's own start is timed apart (the
# Windows build over an empty folder). With ROMAUDIT_BASELINE naming another Windows
# build of the program (one from before a change), that build is timed too on the
# runs without the cache, in the same run. Warm page cache, best of several runs; the
# load average is printed with every row.
# Usage: bench/listing.sh [runs, default 3]
set -eu
cd "$(dirname "$0")/.."
runs=${1:-3}
data=bench/data
linux=build/release/romaudit
windows=build/windows/romaudit.exe
wine="cmake/wine-run.sh --prefix build/windows/wineprefix"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --preset release >/dev/null
cmake --build --preset release --target romaudit >/dev/null
cmake --preset windows >/dev/null
cmake --build --preset windows --target romaudit >/dev/null

# 100,000 empty files, flat and in 1,000 folders, settled an hour ago (a cache trusts
# only files modified well before they were read).
if [ ! -f "$data/empties.complete" ]; then
  rm -rf "$data/empties"
  python3 - "$data/empties" <<'EOF'
import os, sys, time
root = sys.argv[1]
past = time.time() - 3600
for tree in ("flat", "tree"):
    for i in range(100000):
        folder = root + "/flat" if tree == "flat" else f"{root}/tree/d{i // 100:04d}"
        os.makedirs(folder, exist_ok=True)
        path = f"{folder}/empty-{i:06d}.bin"
        open(path, "wb").close()
        os.utime(path, (past, past))
with open(root + "/none.dat", "w", encoding="utf-8") as f:
    f.write('<?xml version="1.0" encoding="UTF-8"?>\n<datafile>\n'
            '  <header><name>empty files</name></header>\n</datafile>\n')
os.makedirs(root + "/nothing", exist_ok=True)
EOF
  touch "$data/empties.complete"
fi
dat=$data/empties/none.dat

. bench/best_ms.sh

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", a / b }'; }
load() { cut -d' ' -f1 /proc/loadavg; }
baseline=${ROMAUDIT_BASELINE:-}

report() {  # label linux-ms wine-ms [target]
  target=${4:+" (target <= $4 ms)"}
  printf '%-34s %9s ms %9s ms   x%s%s; load %s\n' "$1" "$2" "$3" "$(ratio "$3" "$2")" \
    "$target" "$(load)"
}
report_baseline() {  # linux-ms program-arguments...
  [ -n "$baseline" ] || return 0
  anchor=$1
  shift
  t=$(best_ms $wine "$baseline" "$@")
  printf '%-34s %12s %9s ms   x%s; load %s\n' "  baseline build" "" "$t" "$(ratio "$t" "$anchor")" \
    "$(load)"
}

# Wine's server stays up between the runs once started.
$wine "$windows" -dat "$dat" -input "$data/empties/nothing" >/dev/null
find "$data/empties" -type f >/dev/null

echo "best of $runs runs; load average before the runs: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-34s %12s %12s\n' "" Linux Wine
start_linux=$(best_ms "$linux" -dat "$dat" -input "$data/empties/nothing")
start_wine=$(best_ms $wine "$windows" -dat "$dat" -input "$data/empties/nothing")
report "empty folder (the start)" "$start_linux" "$start_wine"

flat_linux=$(best_ms "$linux" -dat "$dat" -input "$data/empties/flat")
flat_wine=$(best_ms $wine "$windows" -dat "$dat" -input "$data/empties/flat")
report "100,000 empty files" "$flat_linux" "$flat_wine" 30000
report_baseline "$flat_linux" -dat "$dat" -input "$data/empties/flat"

tree_linux=$(best_ms "$linux" -dat "$dat" -input "$data/empties/tree" -recursive)
tree_wine=$(best_ms $wine "$windows" -dat "$dat" -input "$data/empties/tree" -recursive)
report "1,000 folders of 100, -recursive" "$tree_linux" "$tree_wine"
report_baseline "$tree_linux" -dat "$dat" -input "$data/empties/tree" -recursive

# Each build fills a cache of its own first, untimed.
"$linux" -dat "$dat" -input "$data/empties/flat" -cache "$work/linux.cache" >/dev/null
$wine "$windows" -dat "$dat" -input "$data/empties/flat" -cache "$work/wine.cache" >/dev/null
cached_linux=$(best_ms "$linux" -dat "$dat" -input "$data/empties/flat" -cache "$work/linux.cache")
cached_wine=$(best_ms $wine "$windows" -dat "$dat" -input "$data/empties/flat" -cache "$work/wine.cache")
report "100,000, all in the -cache" "$cached_linux" "$cached_wine"
echo "load average after the runs: $(cut -d' ' -f1-3 /proc/loadavg)"

#!/bin/sh
# The cost of the collection mode's extra digests: a -dats run whose catalogue lists
# every rom by SHA-1 (no extra digest is made) against the same catalogue under -dat,
# and a -dats run whose catalogue lists the same roms by size and CRC-32 alone (the
# CRC-32 is made beside the SHA-1) against the SHA-1 one; then the size and CRC-32
# catalogue with -cache, the second run (the CRC-32s recalled) against the first. With
# ROMAUDIT_BASELINE naming another build of the program (one from before a change), its
# -cache runs are timed too, in the same run. Best of runs, warm page cache.
# Usage: bench/digests.sh [runs, default 7]
set -eu
cd "$(dirname "$0")/.."
runs=${1:-7}
data=bench/data/digests
program=build/release/romaudit
baseline=${ROMAUDIT_BASELINE:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --preset release >/dev/null
cmake --build --preset release --target romaudit >/dev/null
if [ ! -f "$data/crc.dat" ]; then
  python3 bench/gen_digests.py "$data"
  sleep 3  # a cache trusts only files modified well before they were read
fi
cat "$data"/files/* >/dev/null

. bench/best_ms.sh
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
load() { cut -d' ' -f1 /proc/loadavg; }

echo "files: $(ls "$data/files" | wc -l) ($(du -sh "$data/files" | cut -f1)); best of $runs runs"
dat=$(best_ms "$program" -dat "$data/sha1.dat" -input "$data/files")
dats=$(best_ms "$program" -dats "$data/sha1.dat" -input "$data/files")
crc=$(best_ms "$program" -dats "$data/crc.dat" -input "$data/files")
printf '%-34s %9s ms\n' "-dat, SHA-1 catalogue" "$dat"
printf '%-34s %9s ms   x%s vs -dat (target 1.00); load %s\n' "-dats, SHA-1 catalogue" "$dats" \
  "$(ratio "$dats" "$dat")" "$(load)"
printf '%-34s %9s ms   x%s vs -dats SHA-1 (target <= 1.10); load %s\n' \
  "-dats, size and CRC-32 catalogue" "$crc" "$(ratio "$crc" "$dats")" "$(load)"

# The first run with -cache digests everything; the second finds every file's record.
cached() {
  first=$(BEFORE="rm -f '$work/crc.cache'" best_ms "$1" -dats "$data/crc.dat" -input "$data/files" -cache "$work/crc.cache")
  second=$(best_ms "$1" -dats "$data/crc.dat" -input "$data/files" -cache "$work/crc.cache")
}
cached "$program"
printf '%-34s %9s ms\n' "-dats CRC-32, first run with -cache" "$first"
printf '%-34s %9s ms   x%s of the first run; load %s\n' "-dats CRC-32, second run" "$second" \
  "$(ratio "$second" "$first")" "$(load)"
if [ -n "$baseline" ]; then
  cached "$baseline"
  printf '%-34s %9s ms\n' "baseline, first run with -cache" "$first"
  printf '%-34s %9s ms   x%s of the first run; load %s\n' "baseline, second run" "$second" \
    "$(ratio "$second" "$first")" "$(load)"
fi

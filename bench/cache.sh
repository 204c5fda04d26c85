#!/bin/sh
# Times runs with -cache side by side with what they stand in for: over the 5,000 small
# files, a run that finds its cache against the first run, which digests everything;
# over 200,000 tiny files, a run that finds its cache against a bare listing
# (`find -type f -printf '%s %T@\n'`). Warm page cache, best of several runs.
# Usage: bench/cache.sh [runs, default 5] [-jobs value, default none]
set -eu
cd "$(dirname "$0")/.."
runs=${1:-5}
jobs=${2:-}
data=bench/data
program=build/release/romaudit
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --preset release >/dev/null
cmake --build --preset release --target romaudit >/dev/null

# Only the small files and the empty catalogue are needed here.
if [ ! -f "$data/small.dat" ] || [ ! -f "$data/none.dat" ]; then
  python3 - "$data" <<'EOF'
import os, sys
sys.path.insert(0, "bench")
import gen_collection as g
root = sys.argv[1]
os.makedirs(root, exist_ok=True)
with open(os.path.join(root, "none.dat"), "w", encoding="utf-8") as f:
    f.write(g.dat_text([]))
g.write_small(root)
EOF
fi
# 200,000 files of 1 to 64 bytes in one folder, settled an hour ago (a cache trusts
# only files modified well before they were read).
if [ ! -f "$data/tiny.complete" ]; then
  python3 - "$data/tiny" <<'EOF'
import os, random, sys, time
root = sys.argv[1]
os.makedirs(root, exist_ok=True)
rng = random.Random(200000)
past = time.time() - 3600
for i in range(200000):
    path = os.path.join(root, f"tiny-{i:06d}.bin")
    with open(path, "wb") as f:
        f.write(rng.randbytes(rng.randint(1, 64)))
    os.utime(path, (past, past))
EOF
  touch "$data/tiny.complete"
fi
# Files younger than three seconds would be read again: let the small ones settle.
sleep 3

extra=
[ -n "$jobs" ] && extra="-jobs $jobs"

# Best wall time of $runs runs of the command, in milliseconds. BEFORE, when set, runs
# untimed before each run.
best_ms() {
  best=
  i=0
  while [ "$i" -lt "$runs" ]; do
    [ -n "${BEFORE:-}" ] && eval "$BEFORE"
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    t=$(( (end - start) / 1000 ))
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
    i=$((i + 1))
  done
  echo "$best" | awk '{ printf "%.1f", $1 / 1000 }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

cat "$data"/small/* >/dev/null
echo "small: $(ls "$data/small" | wc -l) files ($(du -sh "$data/small" | cut -f1)); tiny: $(ls "$data/tiny" | wc -l) files; best of $runs runs${jobs:+; -jobs $jobs}"

# shellcheck disable=SC2086
plain=$(best_ms "$program" -dat "$data/none.dat" -input "$data/small" $extra)
# shellcheck disable=SC2086
first=$(BEFORE="rm -f '$work/small.cache'" best_ms "$program" -dat "$data/none.dat" -input "$data/small" -cache "$work/small.cache" $extra)
# shellcheck disable=SC2086
second=$(best_ms "$program" -dat "$data/none.dat" -input "$data/small" -cache "$work/small.cache" $extra)
printf '%-40s %9s ms\n' "small files, no cache" "$plain"
printf '%-40s %9s ms\n' "small files, first run with -cache" "$first"
printf '%-40s %9s ms   x%s of the first run (target <= 0.05)\n' "small files, second run with -cache" \
  "$second" "$(ratio "$second" "$first")"

ls -f "$data/tiny" >/dev/null
listing=$(best_ms find "$data/tiny" -type f -printf '%s %T@\n')
# shellcheck disable=SC2086
"$program" -dat "$data/none.dat" -input "$data/tiny" -cache "$work/tiny.cache" $extra >/dev/null
# shellcheck disable=SC2086
cached=$(best_ms "$program" -dat "$data/none.dat" -input "$data/tiny" -cache "$work/tiny.cache" $extra)
printf '%-40s %9s ms\n' "tiny files, find -printf" "$listing"
printf '%-40s %9s ms   x%s of find (target <= 2)\n' "tiny files, run with -cache" "$cached" \
  "$(ratio "$cached" "$listing")"

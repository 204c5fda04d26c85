#!/bin/sh
# Times runs with -cache side by side with what they stand in for: over the 5,000 small
# files, a run that finds its cache against the first run, which digests everything;
# over 200,000 tiny files, a run that finds its cache against a bare listing
# (`find -type f -printf '%s %T@\n'`); with -archives, over 500 ROM-like files packed
# as 50 zips and as 50 7z archives, a run that finds its cache against the first run. Warm page cache, best of several runs.
# Usage: bench/cache.sh [runs, default 5] [-jobs value, default none]
# ROMAUDIT_PROGRAM names another build of the program to time instead (one from before
# a change, for figures side by side).
set -eu
cd "$(dirname "$0")/.."
runs=${1:-5}
jobs=${2:-}
data=bench/data
program=${ROMAUDIT_PROGRAM:-build/release/romaudit}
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
# 500 ROM-like, compressible files of 64 KiB to 1 MiB (bench/gen_rom_like.py's
# contents) packed ten to an archive, as zips (deflate) and as solid 7z (LZMA2), settled
# like the rest.
if [ ! -f "$data/packed.complete" ]; then
  rm -rf "$data/packed"
  python3 - "$data/packed/src" <<'EOF'
import math, os, random, sys
sys.path.insert(0, "bench")
from gen_rom_like import rom_like
root = sys.argv[1]
rng = random.Random(500)
for g in range(50):
    os.makedirs(os.path.join(root, f"g{g:02d}"))
    for r in range(10):
        size = int(math.exp(rng.uniform(math.log(64 << 10), math.log(1 << 20))))
        with open(os.path.join(root, f"g{g:02d}", f"rom{r}.bin"), "wb") as f:
            f.write(rom_like(rng, size))
EOF
  mkdir -p "$data/packed/zip" "$data/packed/7z"
  for game in "$data"/packed/src/*; do
    name=$(basename "$game")
    (cd "$game" && zip -q "../../zip/$name.zip" ./* && 7zz a -bd -bso0 "../../7z/$name.7z" ./*)
  done
  rm -rf "$data/packed/src"
  touch -d '1 hour ago' "$data"/packed/zip/* "$data"/packed/7z/*
  touch "$data/packed.complete"
fi
# Files younger than three seconds would be read again: let the small ones settle.
sleep 3

extra=
[ -n "$jobs" ] && extra="-jobs $jobs"

. bench/best_ms.sh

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

# With -archives: a run that finds its cache reads each archive's directory and
# decompresses nothing.
for format in zip 7z; do
  dir=$data/packed/$format
  cat "$dir"/* >/dev/null
  # shellcheck disable=SC2086
  first=$(BEFORE="rm -f '$work/$format.cache'" best_ms "$program" -dat "$data/none.dat" -input "$dir" -archives -cache "$work/$format.cache" $extra)
  # shellcheck disable=SC2086
  second=$(best_ms "$program" -dat "$data/none.dat" -input "$dir" -archives -cache "$work/$format.cache" $extra)
  printf '%-40s %9s ms
' "50 $format archives, first run with -cache" "$first"
  printf '%-40s %9s ms   x%s of the first run
' "50 $format archives, second run" "$second" \
    "$(ratio "$second" "$first")"
done

ls -f "$data/tiny" >/dev/null
listing=$(best_ms find "$data/tiny" -type f -printf '%s %T@\n')
# shellcheck disable=SC2086
"$program" -dat "$data/none.dat" -input "$data/tiny" -cache "$work/tiny.cache" $extra >/dev/null
# shellcheck disable=SC2086
cached=$(best_ms "$program" -dat "$data/none.dat" -input "$data/tiny" -cache "$work/tiny.cache" $extra)
printf '%-40s %9s ms\n' "tiny files, find -printf" "$listing"
printf '%-40s %9s ms   x%s of find (target <= 2)\n' "tiny files, run with -cache" "$cached" \
  "$(ratio "$cached" "$listing")"

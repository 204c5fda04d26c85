#!/bin/sh
# Times the zip reader's digest pass (inflate, CRC-32 and SHA-1 of every member, one
# thread) against `unzip -tq` (inflate and CRC-32) over the same archives: a collection
# of ROM-like, compressible files, one zip per game. Warm page cache, best of several runs.
# Usage: bench/archives.sh [runs, default 5]
set -eu
cd "$(dirname "$0")/.."
runs=${1:-5}
data=bench/data/archives
program=build/release/zip_digest

cmake --preset release >/dev/null
cmake --build --preset release --target zip_digest >/dev/null
[ -f "$data/complete" ] || python3 bench/gen_archives.py "$data"

cat "$data"/zip/*.zip >/dev/null

. bench/best_ms.sh

# One unzip process for all archives: it expands a quoted wildcard itself.
unzip_all() {
  unzip -tq "$data/zip/*.zip"
}

echo "$(ls "$data/zip" | wc -l) archives ($(du -sh "$data/zip" | cut -f1)); best of $runs runs"
ours=$(best_ms "$program" "$data"/zip/*.zip)
anchor=$(best_ms unzip_all)
printf '%-34s %9s ms\n' "zip reader + SHA-1 (zip_digest)" "$ours" "unzip -tq" "$anchor"
awk -v a="$ours" -v b="$anchor" 'BEGIN { printf "ratio: x%.3f of unzip -tq (target <= 1.0)\n", a / b }'

# Peak resident memory (KiB) of the digest pass: fixed buffers, whatever the members' sizes.
echo "zip_digest peak resident memory: $(/usr/bin/time -f %M "$program" "$data"/zip/*.zip 2>&1 >/dev/null | tail -n 1) KiB"

#!/bin/sh
# The archive benchmark, side by side in one run (warm page cache, best of several
# runs, one thread each), over a collection of ROM-like, compressible files, one
# archive per game (bench/gen_archives.py):
# - the whole program with -archives against `unzip -tq` (inflate and CRC-32) over the
#   zips, and against `7zz t -mmt=1` over the same games packed as 7z;
# - the zip reader's digest pass alone (zip_digest) against `unzip -tq`;
# - peak resident memory with -archives over one 1 GiB member, against the run given
#   the DAT and an empty folder.
# Usage: bench/archives.sh [runs, default 5]
set -eu
cd "$(dirname "$0")/.."
runs=${1:-5}
data=bench/data/archives
program=build/release/romaudit
digest_tool=build/release/zip_digest

cmake --preset release >/dev/null
cmake --build --preset release --target romaudit zip_digest >/dev/null
if [ ! -f "$data/complete-2" ]; then
  echo "generating the collection and its archives (a few minutes, once)"
  python3 bench/gen_archives.py "$data"
fi

. bench/best_ms.sh
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
rss() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }

# The run must find every game complete (not timed).
for format in zip 7z; do
  summary=$("$program" -dat "$data/bench.dat" -input "$data/$format" -archives | grep '^Found')
  case "$summary" in
    "Found 250 complete games, 0 incomplete games, and 0 unmatched files.") ;;
    *) echo "the run over the $format archives is not complete: $summary" >&2; exit 1 ;;
  esac
done

# One process per tool for all archives: unzip expands a quoted wildcard itself.
unzip_all() { unzip -tq "$data/zip/*.zip"; }
sevenzip_all() { 7zz t -mmt=1 -bso0 -bsp0 -an "-ai!$data/7z/*.7z"; }
run_all() { "$program" -dat "$data/bench.dat" -input "$data/$1" -archives; }

cat "$data"/zip/*.zip "$data"/7z/*.7z >/dev/null
echo "load average before the runs: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "$(ls "$data/zip" | wc -l) games: zip $(du -sh "$data/zip" | cut -f1), 7z $(du -sh "$data/7z" | cut -f1); best of $runs runs"
printf '%-34s %10s %12s\n' "" romaudit anchor
ours=$(best_ms run_all zip)
anchor=$(best_ms unzip_all)
printf '%-34s %7s ms %9s ms   x%s of unzip -tq (target <= 1.0)\n' "whole run -archives, zip" "$ours" "$anchor" "$(ratio "$ours" "$anchor")"
ours=$(best_ms run_all 7z)
anchor=$(best_ms sevenzip_all)
printf '%-34s %7s ms %9s ms   x%s of 7zz t -mmt=1 (target <= 1.5)\n' "whole run -archives, 7z" "$ours" "$anchor" "$(ratio "$ours" "$anchor")"
ours=$(best_ms "$digest_tool" "$data"/zip/*.zip)
anchor=$(best_ms unzip_all)
printf '%-34s %7s ms %9s ms   x%s of unzip -tq\n' "zip reader alone (zip_digest)" "$ours" "$anchor" "$(ratio "$ours" "$anchor")"

# The copy: every member extracted under its rom's name, against the tools extracting
# every member (each run into a fresh folder).
scratch=$(mktemp -d)
copy_run() { rm -rf "$scratch/out"; "$program" -dat "$data/bench.dat" -input "$data/$1" -archives -output "$scratch/out"; }
unzip_x() { rm -rf "$scratch/out"; unzip -q -o "$data/zip/*.zip" -d "$scratch/out" >/dev/null 2>&1; }
sevenzip_x() { rm -rf "$scratch/out"; 7zz x -mmt=1 -bso0 -bsp0 -y "-o$scratch/out" -an "-ai!$data/7z/*.7z"; }
ours=$(best_ms copy_run zip)
anchor=$(best_ms unzip_x)
printf '%-34s %7s ms %9s ms   x%s of unzip -o\n' "whole run -archives -output, zip" "$ours" "$anchor" "$(ratio "$ours" "$anchor")"
ours=$(best_ms copy_run 7z)
anchor=$(best_ms sevenzip_x)
printf '%-34s %7s ms %9s ms   x%s of 7zz x -mmt=1\n' "whole run -archives -output, 7z" "$ours" "$anchor" "$(ratio "$ours" "$anchor")"
rm -rf "$scratch"

# Peak memory: fixed buffers (and a 7z's dictionary) whatever the member's size.
empty=$(mktemp -d)
trap 'rmdir "$empty"' EXIT
base=$(rss "$program" -dat "$data/large.dat" -input "$empty")
for format in zip 7z; do
  peak=$(rss "$program" -dat "$data/large.dat" -input "$data/large/$format" -archives)
  awk -v p="$peak" -v b="$base" -v f="$format" 'BEGIN {
    printf "peak RSS, 1 GiB member (%s): %.1f MiB, DAT only %.1f MiB: +%.1f MiB (target <= 64 MiB + dictionary)\n",
      f, p / 1024, b / 1024, (p - b) / 1024 }'
done
echo "load average after the runs: $(cut -d' ' -f1-3 /proc/loadavg)"

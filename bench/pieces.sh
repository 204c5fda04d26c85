#!/bin/sh
# Evidence for the read loop's piece size and buffer placement: bench/tools/piece_sweep
# (the program's loop, one thread, the piece size a parameter) over the benchmark
# collection with pieces of 16 KiB to 4 MiB, page-aligned and 16 bytes past a page
# boundary, against `openssl dgst -sha1` over the same files in the same run; then the
# copy's loop (read, digest, write through the temporary-file writer) with the same
# pieces over the two smaller large files, against `cp`. Warm page cache, best of
# several runs. The program uses 256 KiB aligned pieces in the scan, 1 MiB in the copy.
# Usage: bench/pieces.sh [runs, default 5]
set -eu
cd "$(dirname "$0")/.."
runs=${1:-5}
data=bench/data
tool=build/release/piece_sweep

cmake --preset release >/dev/null
cmake --build --preset release --target piece_sweep >/dev/null
[ -f "$data/complete" ] || python3 bench/gen_collection.py "$data"
cat "$data"/small/* "$data"/large/* >/dev/null

. bench/best_ms.sh
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
load() { cut -d' ' -f1 /proc/loadavg; }

echo "best of $runs runs; ratios against the anchor timed in the same run"
small_ossl=$(best_ms openssl dgst -sha1 "$data"/small/*)
large_ossl=$(best_ms openssl dgst -sha1 "$data"/large/*)
echo "openssl dgst -sha1: 5,000 small files $small_ossl ms, large files $large_ossl ms (load $(load))"
printf '%-22s %10s %8s %10s %8s %6s\n' piece "small ms" ratio "large ms" ratio load
for kib in 16 64 256 1024 4096; do
  for offset in 0 16; do
    [ "$offset" = 16 ] && [ "$kib" != 256 ] && [ "$kib" != 1024 ] && continue
    small=$(best_ms "$tool" "$kib" "$offset" "$data"/small/*)
    large=$(best_ms "$tool" "$kib" "$offset" "$data"/large/*)
    label="$kib KiB"
    [ "$offset" = 0 ] && label="$label, aligned" || label="$label, +$offset B"
    printf '%-22s %10s %8s %10s %8s %6s\n' "$label" "$small" "x$(ratio "$small" "$small_ossl")" \
      "$large" "x$(ratio "$large" "$large_ossl")" "$(load)"
  done
done

# The copy's loop, one file after the other: 768 MiB written per run.
out=$(mktemp -d -p "$data")
trap 'rm -rf "$out"' EXIT
copy_files="$data/large/disc-0.iso $data/large/disc-1.iso"
copy_tool() { rm -f "$out"/*; "$tool" -copy "$out" "$@" $copy_files; }
copy_cp() { rm -f "$out"/*; cp $copy_files "$out"/; }
copy_anchor() { rm -f "$out"/*; openssl dgst -sha1 $copy_files && cp $copy_files "$out"/; }
cp_ms=$(best_ms copy_cp)
anchor_ms=$(best_ms copy_anchor)
echo "copy of 768 MiB: cp $cp_ms ms, openssl dgst -sha1 then cp $anchor_ms ms (load $(load))"
printf '%-22s %10s %12s %14s %6s\n' piece "copy ms" "ratio to cp" "to openssl+cp" load
for kib in 64 256 1024 4096; do
  t=$(best_ms copy_tool "$kib" 0)
  printf '%-22s %10s %12s %14s %6s\n' "$kib KiB, aligned" "$t" "x$(ratio "$t" "$cp_ms")" \
    "x$(ratio "$t" "$anchor_ms")" "$(load)"
done

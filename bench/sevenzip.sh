#!/bin/sh
# Times the 7z reader's digest pass (bench/tools/sevenzip_digest: every member decoded,
# its CRC-32 checked and its SHA-1 taken, one thread) against `7zz t -mmt=1` over the same
# archives, side by side in one run (warm page cache, best of several runs), and reports
# peak resident memory of both on an archive of one large member.
# The collection is ROM-like and compressible (bench/gen_rom_like.py), one archive per
# game, packed once with LZMA2 and once with LZMA (7zz's defaults otherwise: solid, 16 MiB
# dictionary), under bench/data/7z; about 1.5 GB of disk.
# Usage: bench/sevenzip.sh [runs, default 3]
set -eu
cd "$(dirname "$0")/.."
runs=${1:-3}
data=bench/data/7z
tool=build/release/sevenzip_digest

cmake --preset release >/dev/null
cmake --build --preset release --target sevenzip_digest >/dev/null

if [ ! -f "$data/complete" ]; then
  rm -rf "$data"
  echo "generating the collection and its archives (a few minutes, once)"
  python3 bench/gen_rom_like.py "$data/src" 256
  for method in lzma2 lzma; do
    mkdir -p "$data/$method" "$data/$method-large"
    for game in "$data"/src/games/*; do
      (cd "$game" && 7zz a -t7z -bso0 -bsp0 -m0=$method "$OLDPWD/$data/$method/$(basename "$game").7z" ./*)
    done
    (cd "$data/src/large" && 7zz a -t7z -bso0 -bsp0 -m0=$method "$OLDPWD/$data/$method-large/disc.7z" disc.iso)
  done
  touch "$data/complete"
fi

# The reader's digests must be those of the sources (not timed).
expected=$(cd "$data/src/games" && find . -type f | sort | xargs sha1sum | sed 's|  \./|  |' | sort)
for method in lzma2 lzma; do
  got=$("$tool" "$data/$method"/*.7z | sed "s|  $data/$method/\([^/]*\)\.7z/|  \1/|" | sort)
  if [ "$got" != "$expected" ]; then
    echo "the reader's digests differ from the sources' ($method)" >&2
    exit 1
  fi
done

. bench/best_ms.sh
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
rss() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }

echo "archives: $(ls "$data/lzma2" | wc -l) games, $(du -sh "$data/src/games" | cut -f1) unpacked; best of $runs runs"
printf '%-22s %12s %12s\n' "" reader "7zz t"
for method in lzma2 lzma; do
  cat "$data/$method"/*.7z >/dev/null
  ours=$(best_ms "$tool" "$data/$method"/*.7z)
  theirs=$(best_ms 7zz t -mmt=1 -bso0 -bsp0 -an "-ai!$data/$method/*.7z")
  printf '%-22s %9s ms %9s ms   x%s (target <= 1.5)\n' "games, $method" "$ours" "$theirs" "$(ratio "$ours" "$theirs")"
done
for method in lzma2 lzma; do
  large="$data/$method-large/disc.7z"
  cat "$large" >/dev/null
  ours=$(best_ms "$tool" "$large")
  theirs=$(best_ms 7zz t -mmt=1 -bso0 -bsp0 "$large")
  printf '%-22s %9s ms %9s ms   x%s\n' "256 MiB member, $method" "$ours" "$theirs" "$(ratio "$ours" "$theirs")"
  awk -v a="$(rss "$tool" "$large")" -v b="$(rss 7zz t -mmt=1 -bso0 -bsp0 "$large")" \
    'BEGIN { printf "%-22s %9.1f MiB %7.1f MiB peak RSS\n", "", a / 1024, b / 1024 }'
done

#!/bin/sh
# Makes the 7z archives the reader's tests open, with 7zz, from sources written here:
# the tests compare each member's digest with its source file's.
#   make_archives.sh <7zz> <output directory>
set -eu
sevenzip=$1
out=$2
rm -rf "$out"
mkdir -p "$out/src/dir/sub" "$out/src/emptydir"
cd "$out/src"

# ROM-like: long runs of structure, some tables, and a stretch that does not compress
# (LZMA2 stores such chunks as they are).
i=0
while [ $i -lt 2000 ]; do
  printf 'tile %05d: 00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff\n' $i
  i=$((i + 1))
done >rom.bin
head -c 300000 /dev/urandom >noise.bin
{ cat rom.bin noise.bin rom.bin rom.bin; head -c 2500000 /dev/zero; cat rom.bin; } >big.bin
: >empty.bin
printf 'nested\n' >dir/sub/nested.txt
printf 'unicode\n' >"Ünïcødé 日本 😀.txt"
ln -s rom.bin link

cd ..
make() {
  name=$1
  shift
  "$sevenzip" a -t7z -bd -bso0 -bsp0 -snl "$@" "$name" ./src/* >/dev/null
}
make lzma2_solid.7z -m0=lzma2 -ms=on -mhc=on
make lzma2_files.7z -m0=lzma2 -ms=off -mhc=off
make lzma_solid.7z -m0=lzma -ms=on -mhc=on
make lzma_files.7z -m0=lzma -ms=off -mhc=off
make copy.7z -m0=copy -mhc=off
make bcj.7z -mf=BCJ -m0=lzma2 -ms=on
touch stamp

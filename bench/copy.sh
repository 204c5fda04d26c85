#!/usr/bin/env bash
# Times runs with -output against their anchors, side by side in one run:
#   - the whole run (scan, report, copy with its digest check) against
#     `openssl dgst -sha1` of the files followed by `cp` of them into a fresh
#     directory (target <= 1.2);
#   - the copy step alone (from the moment the program prints "Copying Files", which it
#     flushes before copying, to its exit) against `cp` alone, for reference.
#
# The large files (3 x 512 MiB of random bytes by default) are generated into
# bench/data/ on first use, with a DAT that names each under another name so that
# every one is copied.
#
#   bench/copy.sh [runs] [file MiB]     (defaults: 5 runs, 512 MiB per file)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
runs=${1:-5}
mib=${2:-512}
count=3

cmake --preset release >/dev/null
cmake --build --preset release --target romaudit >/dev/null

data=bench/data/copy-$mib
mkdir -p "$data/in"
dat=$data/copy.dat
if [ ! -f "$dat" ]; then
  for i in $(seq "$count"); do
    head -c "$((mib * 1024 * 1024))" /dev/urandom >"$data/in/file$i.bin"
  done
  {
    echo '<?xml version="1.0"?>'
    echo '<datafile>'
    for i in $(seq "$count"); do
      sha=$(sha1sum "$data/in/file$i.bin" | cut -d' ' -f1)
      echo "  <game name=\"Game $i\"><rom name=\"game$i.bin\" sha1=\"$sha\"/></game>"
    done
    echo '</datafile>'
  } >"$dat.part"
  mv "$dat.part" "$dat"
fi
bytes=$(cat "$data"/in/*.bin | wc -c)
out=$data/out
trap 'rm -rf "$out"' EXIT

now_ns() { date +%s%N; }

# Nanoseconds of one whole run of our program into a fresh output directory, and of
# its copy step: "whole copy".
time_ours() {
  rm -rf "$out"
  local begin start="" line
  begin=$(now_ns)
  while IFS= read -r line; do
    [ "$line" = "Copying Files" ] && start=$(now_ns)
  done < <(build/release/romaudit -dat "$dat" -input "$data/in" -output "$out")
  local end
  end=$(now_ns)
  [ -n "$start" ] || { echo "the run printed no \"Copying Files\"" >&2; exit 1; }
  for i in $(seq "$count"); do
    cmp -s "$data/in/file$i.bin" "$out/game$i.bin" || { echo "game$i.bin differs" >&2; exit 1; }
  done
  echo "$((end - begin)) $((end - start))"
}

# The anchor of the whole run: digest every file, then copy every file.
time_anchor() {
  rm -rf "$out"
  local start end
  start=$(now_ns)
  openssl dgst -sha1 "$data"/in/*.bin >/dev/null
  mkdir "$out"
  cp "$data"/in/*.bin "$out"/
  end=$(now_ns)
  echo $((end - start))
}

time_cp() {
  rm -rf "$out"
  local start end
  start=$(now_ns)
  mkdir "$out"
  cp "$data"/in/*.bin "$out"/
  end=$(now_ns)
  echo $((end - start))
}

# One warm-up of each, so that all read from the page cache.
time_ours >/dev/null
time_anchor >/dev/null
time_cp >/dev/null
wholes=()
copies=()
anchors=()
cps=()
for _ in $(seq "$runs"); do
  read -r whole copy < <(time_ours)
  wholes+=("$whole")
  copies+=("$copy")
  anchors+=("$(time_anchor)")
  cps+=("$(time_cp)")
done

python3 - "$bytes" "$runs" "${wholes[@]}" "${anchors[@]}" "${copies[@]}" "${cps[@]}" <<'EOF'
import statistics, sys
size, n = int(sys.argv[1]), int(sys.argv[2])
def series(k):
    return statistics.median(int(x) / 1e9 for x in sys.argv[3 + k * n:3 + (k + 1) * n])
whole, anchor, copy, cp = (series(k) for k in range(4))
mb = size / 1e6
print(f"{mb:.0f} MB in 3 files, median of {n} runs each")
print(f"  ours, whole run with -output  {whole:7.3f} s")
print(f"  openssl dgst -sha1, then cp   {anchor:7.3f} s")
ratio = whole / anchor
print(f"  whole run / (openssl + cp) = {ratio:.2f} (target <= 1.20: {'ok' if ratio <= 1.2 else 'MISSED'})")
print(f"  ours, copy step alone         {copy:7.3f} s  {mb / copy:7.1f} MB/s")
print(f"  cp                            {cp:7.3f} s  {mb / cp:7.1f} MB/s")
print(f"  copy step / cp = {copy / cp:.2f} (for reference: the step digests as it copies)")
EOF

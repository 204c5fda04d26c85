#!/usr/bin/env bash
# Times the copy step of a run with -output against `cp` of the same files into a
# fresh directory, side by side in one run, and prints the ratio (target <= 1.2).
#
# The large files (3 x 512 MiB of random bytes by default) are generated into
# bench/data/ on first use, with a DAT that names each under another name so that
# every one is copied. Only the copy is timed: from the moment the program prints
# "Copying Files" (it flushes before copying) to its exit; hashing is not counted.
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

# Seconds spent copying in one run of our program into a fresh output directory.
time_ours() {
  rm -rf "$out"
  local start="" line
  while IFS= read -r line; do
    [ "$line" = "Copying Files" ] && start=$(now_ns)
  done < <(build/release/romaudit -dat "$dat" -input "$data/in" -output "$out")
  local end
  end=$(now_ns)
  [ -n "$start" ] || { echo "the run printed no \"Copying Files\"" >&2; exit 1; }
  for i in $(seq "$count"); do
    cmp -s "$data/in/file$i.bin" "$out/game$i.bin" || { echo "game$i.bin differs" >&2; exit 1; }
  done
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

# One warm-up of each, so that both read from the page cache.
time_ours >/dev/null
time_cp >/dev/null
ours=()
cps=()
for _ in $(seq "$runs"); do
  ours+=("$(time_ours)")
  cps+=("$(time_cp)")
done

python3 - "$bytes" "${#ours[@]}" "${ours[@]}" "${cps[@]}" <<'EOF'
import statistics, sys
size, n = int(sys.argv[1]), int(sys.argv[2])
ours = [int(x) / 1e9 for x in sys.argv[3:3 + n]]
cps = [int(x) / 1e9 for x in sys.argv[3 + n:3 + 2 * n]]
o, c = statistics.median(ours), statistics.median(cps)
mb = size / 1e6
print(f"copying {mb:.0f} MB in 3 files, median of {n} runs each")
print(f"  ours (-output) {o:7.3f} s  {mb / o:7.1f} MB/s")
print(f"  cp             {c:7.3f} s  {mb / c:7.1f} MB/s")
ratio = o / c
print(f"  ours / cp = {ratio:.2f} (target <= 1.20: {'ok' if ratio <= 1.2 else 'MISSED'})")
EOF

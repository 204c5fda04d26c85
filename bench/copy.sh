#!/usr/bin/env bash
# Times runs with -output against their anchors, side by side in one run:
#   - the whole run (scan, report, copy with its digest check) against
#     `openssl dgst -sha1` of the files followed by `cp` of them into a fresh
#     directory (target <= 1.2);
#   - the copy step alone (from the moment the program prints "Copying Files", which it
#     flushes before copying, to its exit) against `cp` alone, for reference.
#
# Both without -jobs (the copy runs on the main thread, one piece after the other: read,
# digest, write) and with -jobs (copies are prepared side by side, and each file's
# digest runs on a thread of its own while its next pieces are read and written).
# With ROMAUDIT_BASELINE naming another build of the program (one from before a change),
# its whole run is timed too, in the same rounds.
#
# The large files (3 x 512 MiB of random bytes by default) are generated into
# bench/data/ on first use, with a DAT that names each under another name so that
# every one is copied.
#
#   bench/copy.sh [runs] [file MiB] [jobs]     (defaults: 5 runs, 512 MiB per file, 15 jobs)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
runs=${1:-5}
mib=${2:-512}
jobs=${3:-15}
baseline=${ROMAUDIT_BASELINE:-}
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

# Nanoseconds of one whole run of a program ($1, more arguments after it) into a fresh
# output directory, and of its copy step: "whole copy".
time_ours() {
  local program=$1
  shift
  rm -rf "$out"
  local begin start="" line
  begin=$(now_ns)
  while IFS= read -r line; do
    [ "$line" = "Copying Files" ] && start=$(now_ns)
  done < <("$program" -dat "$dat" -input "$data/in" -output "$out" "$@")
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
program=build/release/romaudit
time_ours "$program" >/dev/null
time_anchor >/dev/null
time_cp >/dev/null
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
wholes=()
copies=()
jwholes=()
jcopies=()
anchors=()
cps=()
bases=()
for _ in $(seq "$runs"); do
  read -r whole copy < <(time_ours "$program")
  wholes+=("$whole")
  copies+=("$copy")
  read -r whole copy < <(time_ours "$program" -jobs "$jobs")
  jwholes+=("$whole")
  jcopies+=("$copy")
  anchors+=("$(time_anchor)")
  cps+=("$(time_cp)")
  if [ -n "$baseline" ]; then
    read -r whole copy < <(time_ours "$baseline")
    bases+=("$whole")
  else
    bases+=(0)
  fi
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

python3 - "$bytes" "$runs" "$jobs" "${wholes[@]}" "${anchors[@]}" "${copies[@]}" "${cps[@]}" \
  "${jwholes[@]}" "${jcopies[@]}" "${bases[@]}" <<'EOF'
import statistics, sys
size, n, jobs = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
def series(k):
    return statistics.median(int(x) / 1e9 for x in sys.argv[4 + k * n:4 + (k + 1) * n])
whole, anchor, copy, cp, jwhole, jcopy, base = (series(k) for k in range(7))
mb = size / 1e6
def verdict(r):
    return "ok" if r <= 1.2 else "MISSED"
print(f"{mb:.0f} MB in 3 files, median of {n} runs each")
print(f"  openssl dgst -sha1, then cp        {anchor:7.3f} s")
print(f"  ours, whole run with -output       {whole:7.3f} s   / (openssl + cp) = {whole / anchor:.2f} (target <= 1.20: {verdict(whole / anchor)})")
print(f"  ours, the same with -jobs {jobs:<8} {jwhole:7.3f} s   / (openssl + cp) = {jwhole / anchor:.2f} (target <= 1.20: {verdict(jwhole / anchor)})")
if base > 0:
    print(f"  baseline build, whole run          {base:7.3f} s   / (openssl + cp) = {base / anchor:.2f}")
print(f"  cp                                 {cp:7.3f} s  {mb / cp:7.1f} MB/s")
print(f"  ours, copy step alone              {copy:7.3f} s  {mb / copy:7.1f} MB/s   / cp = {copy / cp:.2f}")
print(f"  ours, copy step alone, -jobs       {jcopy:7.3f} s  {mb / jcopy:7.1f} MB/s   / cp = {jcopy / cp:.2f}")
print("  (the copy step digests what it copies; for reference)")
EOF
echo "load average: $load_before before the runs, $load_after after"

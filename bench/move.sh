#!/usr/bin/env bash
# Times -move and -dry-run against their anchors, side by side in one run:
#   - the move step within one volume (from the moment the program prints "Copying
#     Files", which it flushes before moving, to its exit: a rename to a temporary name,
#     one digest and a rename into place per file) against a plain scan of the same
#     files, the run without -output (goal <= 1.1);
#   - the whole run with -dry-run against the run without -output (goal <= 1.05).
#
# The collection (2,000 files of 8 KiB to 1 MiB, about 1 GB, each under another name
# than its rom's) is generated into bench/data/move/ on first use. Before each timed
# move, untimed, the input folder is made afresh as hard links of the generated files,
# so that every run moves them all; every run reads the same, cached, bytes.
#
#   bench/move.sh [runs]     (default: 5)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
runs=${1:-5}
. bench/best_ms.sh

cmake --preset release >/dev/null
cmake --build --preset release --target romaudit >/dev/null
program=build/release/romaudit

data=bench/data/move
dat=$data/move.dat
if [ ! -f "$dat" ]; then
  mkdir -p "$data/files"
  python3 - "$data" <<'PY'
import hashlib, os, random, sys
data = sys.argv[1]
rng = random.Random(20261231)
games = []
for i in range(2000):
    size = rng.randrange(8 << 10, 1 << 20)
    body = rng.randbytes(size)
    with open(os.path.join(data, "files", "dump-%04d.bin" % i), "wb") as f:
        f.write(body)
    games.append('  <game name="Game %04d"><rom name="game-%04d.bin" sha1="%s"/></game>'
                 % (i, i, hashlib.sha1(body).hexdigest()))
with open(os.path.join(data, "move.dat.part"), "w") as f:
    f.write('<?xml version="1.0"?>\n<datafile>\n' + "\n".join(games) + "\n</datafile>\n")
PY
  mv "$dat.part" "$dat"
fi
in=$data/in
out=$data/out
fresh() { rm -rf "$in" "$out" && cp -al "$data/files" "$in"; }
trap 'rm -rf "$in" "$out"' EXIT
now_ns() { date +%s%N; }

# Milliseconds of the best move step over the runs.
best_move_step() {
  local best="" i start line end t
  for ((i = 0; i < runs; i++)); do
    fresh
    start=""
    while IFS= read -r line; do
      [ "$line" = "Copying Files" ] && start=$(now_ns)
    done < <("$program" -dat "$dat" -input "$in" -output "$out" -move)
    end=$(now_ns)
    [ -n "$start" ] || { echo "the run printed no \"Copying Files\"" >&2; exit 1; }
    [ -z "$(ls -A "$in")" ] || { echo "files were left in the input folder" >&2; exit 1; }
    t=$(((end - start) / 1000))
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  echo "$best" | awk '{ printf "%.1f", $1 / 1000 }'
}

fresh
echo "load: $(cut -d' ' -f1-3 /proc/loadavg), $(ls "$in" | wc -l) files, $(du -sh "$in" | cut -f1)"
"$program" -dat "$dat" -input "$in" >/dev/null  # into the page cache
scan=$(best_ms "$program" -dat "$dat" -input "$in")
dry=$(best_ms "$program" -dat "$dat" -input "$in" -output "$out" -move -clean "$data/aside" -dry-run)
move=$(best_move_step)
echo "plain scan (no -output):  $scan ms"
echo "-dry-run (-move -clean):  $dry ms   ratio $(awk -v a="$dry" -v b="$scan" 'BEGIN { printf "%.3f", a / b }') (goal <= 1.05)"
echo "move step (-move):        $move ms   ratio $(awk -v a="$move" -v b="$scan" 'BEGIN { printf "%.3f", a / b }') (goal <= 1.1)"

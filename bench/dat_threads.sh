#!/bin/sh
# Reading the 200,000-rom catalogue, side by side with its anchors in one run (best of
# several runs, warm page cache; the load average with every row):
# - the DAT-only run on one thread against `xmllint --stream --noout`, its peak resident
#   memory against the file's size, and (with valgrind) its instructions per byte;
# - the DAT-only run with -jobs, and the whole run over the 5,000 small files with that
#   catalogue and -jobs, against as many `openssl dgst -sha1` processes under xargs -P.
# With ROMAUDIT_BASELINE naming another build of the program, it is timed on the same rows.
# Usage: bench/dat_threads.sh [runs, default 10] [jobs, default 15]
set -eu
cd "$(dirname "$0")/.."
runs=${1:-10}
jobs=${2:-15}
data=bench/data
program=build/release/romaudit
baseline=${ROMAUDIT_BASELINE:-}

cmake --preset release >/dev/null
cmake --build --preset release --target romaudit >/dev/null
[ -f "$data/complete" ] || python3 bench/gen_collection.py "$data"
[ -f "$data/catalogue.dat" ] || python3 bench/gen_dat.py --out "$data/catalogue.dat"
dat=$data/catalogue.dat
size=$(stat -c %s "$dat")
cat "$dat" "$data"/small/* >/dev/null

. bench/best_ms.sh
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
load() { cut -d' ' -f1 /proc/loadavg; }
row() {  # label ms anchor-ms [target]
  target=${4:+" (target <= $4)"}
  printf '%-34s %9s ms %9s ms   x%s%s; load %s\n' "$1" "$2" "$3" "$(ratio "$2" "$3")" "$target" "$(load)"
}

echo "catalogue: $dat, $size bytes; best of $runs runs; load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-34s %12s %12s\n' "" ours anchor
stream=$(best_ms xmllint --stream --noout "$dat")
one=$(best_ms "$program" -dat "$dat" -input "$data/empty")
row "DAT-only, one thread" "$one" "$stream" 0.30
if [ -n "$baseline" ]; then
  row "  baseline build" "$(best_ms "$baseline" -dat "$dat" -input "$data/empty")" "$stream"
fi
many=$(best_ms "$program" -dat "$dat" -input "$data/empty" -jobs "$jobs")
row "DAT-only, -jobs $jobs" "$many" "$stream"

xargs_small() { find "$data/small" -type f -print0 | xargs -0 -P "$jobs" -n 64 openssl dgst -sha1; }
anchor=$(best_ms xargs_small)
whole=$(best_ms "$program" -dat "$dat" -input "$data/small" -jobs "$jobs")
row "small files + DAT, -jobs $jobs" "$whole" "$anchor" 1.00
if [ -n "$baseline" ]; then
  row "  baseline build" "$(best_ms "$baseline" -dat "$dat" -input "$data/small" -jobs "$jobs")" "$anchor"
fi

rss=$(/usr/bin/time -f %M "$program" -dat "$dat" -input "$data/empty" 2>&1 >/dev/null | tail -n 1)
awk -v r="$rss" -v s="$size" 'BEGIN { printf "peak RSS, one thread: %.1f MB, %.2fx the file\n", r * 1024 / 1e6, r * 1024 / s }'
if command -v valgrind >/dev/null; then
  out=$(mktemp)
  valgrind --tool=callgrind --callgrind-out-file="$out" "$program" -dat "$dat" -input "$data/empty" \
    >/dev/null 2>&1
  ir=$(grep '^summary:' "$out" | cut -d' ' -f2)
  rm -f "$out"
  awk -v i="$ir" -v s="$size" 'BEGIN { printf "instructions, one thread: %d, %.2f a byte (target <= 11)\n", i, i / s }'
fi

#!/bin/sh
# Times the optimised program against `openssl dgst -sha1` and `sha1sum` over the same
# files (warm page cache, best of several runs) and reports peak resident memory.
# Usage: bench/scan.sh [runs, default 5]
set -eu
cd "$(dirname "$0")/.."
runs=${1:-5}
data=bench/data
program=build/release/romaudit

cmake --preset release >/dev/null
cmake --build --preset release --target romaudit >/dev/null
[ -f "$data/complete" ] || python3 bench/gen_collection.py "$data"

# Warm the page cache.
cat "$data"/small/* "$data"/large/* >/dev/null

. bench/best_ms.sh

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

report() {  # label ours openssl sha1sum target
  printf '%-28s %9s ms %9s ms %9s ms   x%s vs openssl (target <= %s), x%s vs sha1sum\n' \
    "$1" "$2" "$3" "$4" "$(ratio "$2" "$3")" "$5" "$(ratio "$2" "$4")"
}

echo "files: $(ls "$data/small" | wc -l) small ($(du -sh "$data/small" | cut -f1)), $(ls "$data/large" | wc -l) large ($(du -sh "$data/large" | cut -f1)); best of $runs runs"
printf '%-28s %12s %12s %12s\n' "" romaudit openssl sha1sum

large_ours=$(best_ms "$program" -dat "$data/large.dat" -input "$data/large")
large_ossl=$(best_ms openssl dgst -sha1 "$data"/large/*)
large_sum=$(best_ms sha1sum "$data"/large/*)
report "large files" "$large_ours" "$large_ossl" "$large_sum" 1.10

small_ossl=$(best_ms openssl dgst -sha1 "$data"/small/*)
small_sum=$(best_ms sha1sum "$data"/small/*)
small_scan=$(best_ms "$program" -dat "$data/none.dat" -input "$data/small")
report "small files, scan" "$small_scan" "$small_ossl" "$small_sum" 1.10
small_run=$(best_ms "$program" -dat "$data/small.dat" -input "$data/small")
report "small files, whole run" "$small_run" "$small_ossl" "$small_sum" 1.30

# Peak resident memory (KiB): a run over the large files against the same DAT over an
# empty directory.
rss() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }
dat_only=$(rss "$program" -dat "$data/large.dat" -input "$data/empty")
large_rss=$(rss "$program" -dat "$data/large.dat" -input "$data/large")
small_dat_only=$(rss "$program" -dat "$data/small.dat" -input "$data/empty")
small_rss=$(rss "$program" -dat "$data/small.dat" -input "$data/small")
awk -v d="$dat_only" -v l="$large_rss" -v sd="$small_dat_only" -v s="$small_rss" 'BEGIN {
  printf "peak RSS: large files %.1f MiB, DAT-only %.1f MiB: +%.1f MiB (target <= 16 MiB)\n", l / 1024, d / 1024, (l - d) / 1024
  printf "peak RSS: small files %.1f MiB, DAT-only %.1f MiB: +%.1f MiB\n", s / 1024, sd / 1024, (s - sd) / 1024
}'

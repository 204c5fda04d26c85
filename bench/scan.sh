#!/bin/sh
# Times the optimised program against `openssl dgst -sha1` and `sha1sum` over the same
# files (warm page cache, best of several runs) and reports peak resident memory; then
# the program with -jobs against as many `openssl dgst -sha1` processes under xargs -P.
# With ROMAUDIT_BASELINE naming another build of the program (one from before a change),
# that build is timed too on the one-thread runs, in the same run, beside the anchors.
# The load average is printed with every row: the machine may be shared.
# Usage: bench/scan.sh [runs, default 5] [jobs, default 15]
set -eu
cd "$(dirname "$0")/.."
runs=${1:-5}
jobs=${2:-15}
data=bench/data
program=build/release/romaudit

cmake --preset release >/dev/null
cmake --build --preset release --target romaudit >/dev/null
[ -f "$data/complete" ] || python3 bench/gen_collection.py "$data"
# The 200,000-rom catalogue, for the whole run with -jobs.
[ -f "$data/catalogue.dat" ] || python3 bench/gen_dat.py --out "$data/catalogue.dat"

# Warm the page cache.
cat "$data"/small/* "$data"/large/* >/dev/null

. bench/best_ms.sh

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

load() { cut -d' ' -f1 /proc/loadavg; }
baseline=${ROMAUDIT_BASELINE:-}

report() {  # label ours openssl sha1sum target
  printf '%-28s %9s ms %9s ms %9s ms   x%s vs openssl (target <= %s), x%s vs sha1sum; load %s\n' \
    "$1" "$2" "$3" "$4" "$(ratio "$2" "$3")" "$5" "$(ratio "$2" "$4")" "$(load)"
}

# The baseline build over the same arguments, reported against the same openssl time.
report_baseline() {  # openssl-ms program-arguments...
  [ -n "$baseline" ] || return 0
  anchor=$1
  shift
  t=$(best_ms "$baseline" "$@")
  printf '%-28s %9s ms   x%s vs openssl; load %s\n' "  baseline build" "$t" "$(ratio "$t" "$anchor")" "$(load)"
}

echo "files: $(ls "$data/small" | wc -l) small ($(du -sh "$data/small" | cut -f1)), $(ls "$data/large" | wc -l) large ($(du -sh "$data/large" | cut -f1)); best of $runs runs"
printf '%-28s %12s %12s %12s\n' "" romaudit openssl sha1sum

large_ours=$(best_ms "$program" -dat "$data/large.dat" -input "$data/large")
large_ossl=$(best_ms openssl dgst -sha1 "$data"/large/*)
large_sum=$(best_ms sha1sum "$data"/large/*)
report "large files" "$large_ours" "$large_ossl" "$large_sum" 1.10
report_baseline "$large_ossl" -dat "$data/large.dat" -input "$data/large"

small_ossl=$(best_ms openssl dgst -sha1 "$data"/small/*)
small_sum=$(best_ms sha1sum "$data"/small/*)
small_scan=$(best_ms "$program" -dat "$data/none.dat" -input "$data/small")
report "small files, scan" "$small_scan" "$small_ossl" "$small_sum" 1.10
report_baseline "$small_ossl" -dat "$data/none.dat" -input "$data/small"
small_run=$(best_ms "$program" -dat "$data/small.dat" -input "$data/small")
report "small files, whole run" "$small_run" "$small_ossl" "$small_sum" 1.30
report_baseline "$small_ossl" -dat "$data/small.dat" -input "$data/small"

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

# Digesting on $jobs threads against $jobs openssl processes over the same files. The
# catalogue is read on a thread of its own meanwhile: the whole run with the large
# catalogue is measured against the scan-alone anchor.
echo "load average before the runs: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-28s %12s %12s\n' "" romaudit "xargs -P $jobs"
xargs_small() { find "$data/small" -type f -print0 | xargs -0 -P "$jobs" -n 64 openssl dgst -sha1; }
xargs_large() { find "$data/large" -type f -print0 | xargs -0 -P "$jobs" -n 1 openssl dgst -sha1; }
report_jobs() {  # label ours anchor [target]
  target=${4:+" (target <= $4)"}
  printf '%-28s %9s ms %9s ms   x%s%s; load %s\n' "$1" "$2" "$3" "$(ratio "$2" "$3")" "$target" "$(load)"
}
small_xargs=$(best_ms xargs_small)
small_jobs=$(best_ms "$program" -dat "$data/none.dat" -input "$data/small" -jobs "$jobs")
report_jobs "small files, scan, -jobs" "$small_jobs" "$small_xargs" 1.00
whole_jobs=$(best_ms "$program" -dat "$data/catalogue.dat" -input "$data/small" -jobs "$jobs")
report_jobs "small, 200k-rom DAT, -jobs" "$whole_jobs" "$small_xargs" 1.30
# What the whole run cannot go below: the catalogue alone (read, indexed, reported).
catalogue_only=$(best_ms "$program" -dat "$data/catalogue.dat" -input "$data/empty")
report_jobs "200k-rom DAT alone" "$catalogue_only" "$small_xargs"
large_xargs=$(best_ms xargs_large)
large_jobs=$(best_ms "$program" -dat "$data/none.dat" -input "$data/large" -jobs "$jobs")
report_jobs "large files, scan, -jobs" "$large_jobs" "$large_xargs" 1.10
small_one=$(best_ms openssl dgst -sha1 "$data"/small/*)
small_plain=$(best_ms "$program" -dat "$data/none.dat" -input "$data/small")
report_jobs "small files, scan, one job" "$small_plain" "$small_one" 0.95
report_baseline "$small_one" -dat "$data/none.dat" -input "$data/small"

one_rss=$(rss "$program" -dat "$data/large.dat" -input "$data/large")
jobs_rss=$(rss "$program" -dat "$data/large.dat" -input "$data/large" -jobs "$jobs")
small_jobs_rss=$(rss "$program" -dat "$data/small.dat" -input "$data/small" -jobs "$jobs")
awk -v o="$one_rss" -v j="$jobs_rss" -v s="$small_rss" -v sj="$small_jobs_rss" -v n="$jobs" 'BEGIN {
  printf "peak RSS, -jobs %d: large files %.1f MiB, one job %.1f MiB: +%.1f MiB (target <= %d MiB)\n", n, j / 1024, o / 1024, (j - o) / 1024, 16 * n
  printf "peak RSS, -jobs %d: small files %.1f MiB, one job %.1f MiB: +%.1f MiB\n", n, sj / 1024, s / 1024, (sj - s) / 1024
}'
echo "load average after the runs: $(cut -d' ' -f1-3 /proc/loadavg)"

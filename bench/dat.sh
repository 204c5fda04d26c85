#!/usr/bin/env bash
# Times reading the generated ~100 MB catalogue: our DAT-only run against
# `xmllint --noout` and `xmllint --stream --noout` on the same file, side by side in
# one run, plus the in-process throughput of read_dat_file (bench/dat_bench.cpp, which
# also times the records' text arena and the index's slots against their plain
# alternatives) and our peak resident memory relative to the file's size.
#
#   bench/dat.sh [runs]        (default 10 timed runs per command)
#
# With ROMAUDIT_BASELINE set to another build of the program (say, one from before a
# change), that build is timed too, in the same run, for a before/after comparison.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
runs=${1:-10}

cmake --preset release >/dev/null
cmake --build --preset release --target romaudit romaudit_bench >/dev/null

dat=bench/data/catalogue.dat
[ -f "$dat" ] || python3 bench/gen_dat.py --out "$dat"
size=$(stat -c %s "$dat")
export ROMAUDIT_BENCH_DAT="$dat"

empty=$(mktemp -d)
trap 'rm -rf "$empty"' EXIT

# A DAT-only run: the program itself over an empty input directory.
ours="build/release/romaudit -dat $dat -input $empty"
if ! $ours 2>/dev/null | grep -q "Finished verifying"; then
  echo "the program does not complete a DAT-only run over $dat" >&2
  exit 1
fi
if ! xmllint --noout "$dat"; then
  echo "xmllint rejects $dat" >&2
  exit 1
fi

echo "== in-process throughput ($(numfmt --to=si "$size")B file)"
bench_out=$(build/release/romaudit_bench --benchmark_min_time=2 2>&1)
echo "$bench_out"
if grep -q "ERROR OCCURRED" <<<"$bench_out"; then
  echo "the catalogue cannot be read; no timings taken" >&2
  exit 1
fi

# Median wall time in seconds of one command, over $runs runs after one warm-up (the
# median rather than the mean, so that a busy machine skews the ratios less).
mean_time() {
  local cmd=$1
  if command -v hyperfine >/dev/null; then
    local json
    json=$(mktemp)
    hyperfine -N --style none --warmup 1 --runs "$runs" --export-json "$json" "$cmd" >/dev/null
    python3 -c 'import json,sys; print("%.4f" % json.load(open(sys.argv[1]))["results"][0]["median"])' "$json"
    rm -f "$json"
  else
    $cmd >/dev/null 2>&1
    local start end times=()
    for _ in $(seq "$runs"); do
      start=$(date +%s%N)
      $cmd >/dev/null 2>&1
      end=$(date +%s%N)
      times+=($((end - start)))
    done
    python3 -c 'import statistics, sys; print("%.4f" % (statistics.median(map(int, sys.argv[1:])) / 1e9))' \
      "${times[@]}"
  fi
}

# Peak resident set in bytes of one run.
peak_rss() {
  local out kib
  out=$(mktemp)
  /usr/bin/time -o "$out" -f '%M' $1 >/dev/null 2>&1
  kib=$(tail -n 1 "$out")
  rm -f "$out"
  echo $((kib * 1024))
}

echo "== process timing, median of $runs runs each (load average $(cut -d' ' -f1-3 /proc/loadavg))"
t_ours=$(mean_time "$ours")
t_dom=$(mean_time "xmllint --noout $dat")
t_stream=$(mean_time "xmllint --stream --noout $dat")
rss_ours=$(peak_rss "$ours")
rss_dom=$(peak_rss "xmllint --noout $dat")
rss_stream=$(peak_rss "xmllint --stream --noout $dat")
t_base=0
rss_base=0
if [ -n "${ROMAUDIT_BASELINE:-}" ]; then
  t_base=$(mean_time "$ROMAUDIT_BASELINE -dat $dat -input $empty")
  rss_base=$(peak_rss "$ROMAUDIT_BASELINE -dat $dat -input $empty")
fi
echo "   load average after the runs: $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$size" "$t_ours" "$t_dom" "$t_stream" "$rss_ours" "$rss_dom" "$rss_stream" \
  "$t_base" "$rss_base" <<'EOF'
import sys
size, t_ours, t_dom, t_stream = int(sys.argv[1]), *map(float, sys.argv[2:5])
rss_ours, rss_dom, rss_stream = map(int, sys.argv[5:8])
t_base, rss_base = float(sys.argv[8]), int(sys.argv[9])
mb = size / 1e6
def row(name, t, rss):
    print(f"  {name:28} {t:8.3f} s  {mb / t:7.1f} MB/s  peak RSS {rss / 1e6:7.1f} MB ({rss / size:.2f}x file)")
row("ours (DAT-only run)", t_ours, rss_ours)
row("xmllint --noout", t_dom, rss_dom)
row("xmllint --stream --noout", t_stream, rss_stream)
if t_base > 0:
    row("baseline build", t_base, rss_base)
def verdict(ok):
    return "ok" if ok else "MISSED"
print(f"  ours / xmllint --noout          = {t_ours / t_dom:.2f}")
print(f"  ours / xmllint --stream --noout = {t_ours / t_stream:.2f}  (target <= 0.50: {verdict(t_ours / t_stream <= 0.5)})")
print(f"  process throughput              = {mb / t_ours:.1f} MB/s (target >= 200: {verdict(mb / t_ours >= 200)})")
print(f"  peak RSS / file size            = {rss_ours / size:.2f}  (target <= 2.50: {verdict(rss_ours / size <= 2.5)})")
if t_base > 0:
    print(f"  baseline / xmllint --stream     = {t_base / t_stream:.2f}; ours / baseline = {t_ours / t_base:.2f}")
EOF

# Sourced by the benchmark scripts (POSIX sh): best_ms COMMAND... prints the best wall
# time of $runs runs of the command, in milliseconds. BEFORE, when set, runs untimed
# before each run.
best_ms() {
  best=
  i=0
  while [ "$i" -lt "$runs" ]; do
    [ -n "${BEFORE:-}" ] && eval "$BEFORE"
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    t=$(( (end - start) / 1000 ))
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
    i=$((i + 1))
  done
  echo "$best" | awk '{ printf "%.1f", $1 / 1000 }'
}

#!/usr/bin/env bash
# Times renaming in place (the output folder given as the input folder) over a chain
# of misnamed files: n.bin holds what belongs under (n+1).bin, for n = 1..N, so every
# copy but the last must wait until its destination has been read. The catalogue
# lists the chain either along it (from its end: no copy ever waits) or against it
# (from its start: every copy waits). Both orders run side by side on fresh copies of
# the same folder; ordering the copies is linear when the two take about as long, and
# when twice the files take about twice the time.
#
# With ROMAUDIT_BASELINE naming another build of the program (one from before a change),
# that build renames the shorter chain both ways too, once each, in the same run.
#
#   bench/chain.sh [files]     (default 30000; the chain of twice as many runs too)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
count=${1:-30000}

cmake --preset release >/dev/null
cmake --build --preset release --target romaudit >/dev/null

data=bench/data/chain
work=$data/work
trap 'rm -rf "$work"' EXIT

# Lays out the chain of $1 files in $data/$1 with its two catalogues, once.
generate() {
  local n=$1 dir=$data/$1
  [ -f "$dir/against.dat" ] && return
  rm -rf "$dir"
  mkdir -p "$dir/in"
  python3 - "$dir" "$n" <<'EOF'
import hashlib, os, sys
dir, n = sys.argv[1], int(sys.argv[2])
roms = []
for k in range(1, n + 1):
    content = f"chain link {k:08d} of {n}\n".encode() * 2
    with open(os.path.join(dir, "in", f"{k}.bin"), "wb") as f:
        f.write(content)
    roms.append((f"{k + 1}.bin", hashlib.sha1(content).hexdigest()))
def dat(order):
    lines = ['<?xml version="1.0"?>', "<datafile>"]
    lines += [f'  <game name="{name}"><rom name="{name}" sha1="{sha}"/></game>' for name, sha in order]
    return "\n".join(lines + ["</datafile>", ""])
for label, order in (("along", roms[::-1]), ("against", roms)):
    with open(os.path.join(dir, f"{label}.dat.part"), "w") as f:
        f.write(dat(order))
    os.rename(os.path.join(dir, f"{label}.dat.part"), os.path.join(dir, f"{label}.dat"))
EOF
}

now_ns() { date +%s%N; }

# Nanoseconds of one run renaming a fresh copy of the chain of $1 files in place, the
# catalogue listing it in order $2, by the program $3 (default: ours); the result is
# checked.
time_run() {
  local n=$1 order=$2 program=${3:-build/release/romaudit} start end
  rm -rf "$work"
  mkdir -p "$work"
  cp -r "$data/$n/in" "$work/in"
  sync  # the copy's write-back must not land in the timed run
  start=$(now_ns)
  "$program" -dat "$data/$n/$order.dat" -input "$work/in" -output "$work/in" >/dev/null
  end=$(now_ns)
  cmp -s "$data/$n/in/1.bin" "$work/in/2.bin" || { echo "2.bin is wrong ($order)" >&2; exit 1; }
  cmp -s "$data/$n/in/$n.bin" "$work/in/$((n + 1)).bin" || { echo "the last is wrong" >&2; exit 1; }
  echo $((end - start))
}

generate "$count"
generate "$((count * 2))"
echo "load average before the runs: $(cut -d' ' -f1-3 /proc/loadavg)"
results=()
for n in "$count" "$((count * 2))"; do
  for order in along against; do
    results+=("$(time_run "$n" "$order")")
  done
done
# The other way round as well, so that neither order always runs on a fresher cache.
for n in "$count" "$((count * 2))"; do
  for order in against along; do
    results+=("$(time_run "$n" "$order")")
  done
done

for order in along against; do
  if [ -n "${ROMAUDIT_BASELINE:-}" ]; then
    results+=("$(time_run "$count" "$order" "$ROMAUDIT_BASELINE")")
  else
    results+=(0)
  fi
done

echo "load average after the runs: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$count" "${results[@]}" <<'EOF'
import sys
n = int(sys.argv[1])
t = [int(x) / 1e9 for x in sys.argv[2:12]]
# The best of the two runs of each case.
along1, against1, along2, against2 = min(t[0], t[5]), min(t[1], t[4]), min(t[2], t[7]), min(t[3], t[6])
print(f"renaming a chain of misnamed files in place")
print(f"  {n:6d} files: along {along1:7.2f} s   against {against1:7.2f} s   against / along = {against1 / along1:.2f}")
print(f"  {2 * n:6d} files: along {along2:7.2f} s   against {against2:7.2f} s   against / along = {against2 / along2:.2f}")
print(f"  against, twice the files: x{against2 / against1:.2f} the time (linear: about 2)")
if t[8] > 0:
    print(f"  baseline build, {n} files: along {t[8]:7.2f} s   against {t[9]:7.2f} s   against / along = {t[9] / t[8]:.2f}")
EOF

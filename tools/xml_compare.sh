#!/usr/bin/env bash
# Compares what the XML parser of this tree gives (every event, and the error with its
# position) against another revision's: over the conformance set in ../shared/xmltest,
# the fuzz corpora and the DAT fixtures, every prefix of the small ones and mutations of
# each (tools/xml_events.cpp). Any difference is shown and fails the run.
#
#   tools/xml_compare.sh [revision]      (default: main)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
revision=${1:-main}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/old"
git -C "$root" archive "$revision" xml src/core | tar -x -C "$work/old"
build() {
  g++ -std=c++23 -O2 -I"$1" "$root/tools/xml_events.cpp" "$1"/xml/*.cpp "$1"/src/core/*.cpp -o "$2" -lz
}
build "$work/old" "$work/old_events" &
old=$!
build "$root" "$work/new_events"
wait "$old"

files=()
if [ -d "$root/../shared/xmltest" ]; then
  while IFS= read -r f; do files+=("$f"); done < <(find "$root/../shared/xmltest" -name '*.xml' | sort)
else
  echo "warning: $root/../shared/xmltest is absent; the conformance set is not compared" >&2
fi
while IFS= read -r f; do files+=("$f"); done < <(find "$root/fuzz/corpus" "$root/fuzz/dat_corpus" \
  "$root/tests/lib/fixtures/dat" -type f | sort)

"$work/old_events" "${files[@]}" >"$work/old.txt" &
old=$!
"$work/new_events" "${files[@]}" >"$work/new.txt"
wait "$old"
documents=$(grep -c '^\(==\|--\) ' "$work/new.txt")
if cmp -s "$work/old.txt" "$work/new.txt"; then
  echo "same events and errors as $revision: ${#files[@]} files, $documents documents"
else
  diff "$work/old.txt" "$work/new.txt" | head -40
  echo "the events or errors differ from $revision's" >&2
  exit 1
fi

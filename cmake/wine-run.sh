#!/bin/sh
# Runs a Windows test program under Wine with a prefix of its own, quietly and without
# stopping to offer Mono or Gecko.
here=$(cd "$(dirname "$0")" && pwd)
: "${WINEPREFIX:=$(pwd)/wineprefix}"
export WINEPREFIX
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
loader=$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)
exec "$loader" "$@"

#!/bin/sh
# Runs a Windows program under Wine, quietly and without stopping to offer Mono or
# Gecko. Usage: wine-run.sh [--prefix DIR] PROGRAM [ITEMS...]
#
# Each build tree passes its own prefix (CMake adds --prefix <build>/wineprefix); without
# one the prefix lies beside the program. A fresh prefix is set up once, under a lock,
# before the first program runs, so that parallel test runs do not race to create it.
set -eu

if [ "${1:-}" = "--prefix" ]; then
  WINEPREFIX=$2
  shift 2
else
  WINEPREFIX=$(cd "$(dirname "$1")" && pwd)/wineprefix
fi
# Wine wants an absolute prefix.
case $WINEPREFIX in
  /*) ;;
  *) WINEPREFIX=$(pwd)/$WINEPREFIX ;;
esac
export WINEPREFIX
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
# No window system is needed; an inherited display would only slow the start.
unset DISPLAY WAYLAND_DISPLAY

if command -v wine64 >/dev/null 2>&1; then
  loader=$(command -v wine64)
elif [ -x /usr/lib/wine/wine64 ]; then
  loader=/usr/lib/wine/wine64
elif command -v wine >/dev/null 2>&1; then
  loader=$(command -v wine)
else
  echo "wine-run.sh: no Wine loader found (install wine64)" >&2
  exit 127
fi
export WINELOADER="$loader"

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      "$loader" wineboot --init >"$WINEPREFIX.init.log" 2>&1 </dev/null || {
        echo "wine-run.sh: setting up $WINEPREFIX failed; see $WINEPREFIX.init.log" >&2
        exit 1
      }
    fi
  ) 9>"$WINEPREFIX.lock"
fi

exec "$loader" "$@"

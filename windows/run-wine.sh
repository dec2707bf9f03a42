#!/usr/bin/env bash
# Runs a Windows program of the cross build under Wine, quietly and without a display:
#
#   windows/run-wine.sh PREFIX PROGRAM.exe [ARGS...]   run it (fails after TEMPVMGI_WINE_TIMEOUT s)
#   windows/run-wine.sh PREFIX --stop                   end the prefix's wineserver
#
# PREFIX is a Wine prefix of its own (in the build folder); it is made on first use, once, even
# when CTest starts several programs at the same time.
set -euo pipefail

prefix=$(realpath -m "$1")
shift
export WINEPREFIX=$prefix
export WINEARCH=win32
export WINEDEBUG=-all
# No Mono or Gecko installers, no window for the first start of a prefix.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY

if [[ "${1:-}" == "--stop" ]]; then
    [[ -d "$prefix" ]] && wineserver -k >/dev/null 2>&1 || true
    exit 0
fi

mkdir -p "$(dirname "$prefix")"
(
    flock 9
    if [[ ! -f "$prefix/system.reg" ]]; then
        echo "run-wine: making the Wine prefix $prefix (once)" >&2
        timeout 300 wineboot --init </dev/null >/dev/null 2>&1
        wineserver -w
    fi
) 9>"$prefix.lock"

# Started here with its output on /dev/null, the wineserver does not keep CTest's pipes open
# after the program ends; it stays up a little for the next program. An already running one
# stays and this one exits.
wineserver -p5 </dev/null >/dev/null 2>&1 || true

exec timeout --kill-after=10 "${TEMPVMGI_WINE_TIMEOUT:-300}" wine "$@"

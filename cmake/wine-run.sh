#!/usr/bin/env bash
# Runs a Windows program under Wine with a prefix of its own, quietly, and passes its exit code through.
#   wine-run.sh PREFIX PROGRAM [ARGS...]
#   wine-run.sh PREFIX --init        only create the prefix (done by the first run otherwise)
#   wine-run.sh PREFIX --shutdown    wait for the prefix's Wine server to end, then end it if still there
# The prefix is created on first use; concurrent first runs wait on a lock so it is created once.
set -euo pipefail

if [[ $# -lt 2 ]]; then
    echo "usage: wine-run.sh PREFIX PROGRAM [ARGS...]" >&2
    exit 2
fi
prefix=$(realpath -m -- "$1")
shift

export WINEPREFIX=$prefix
export WINEARCH=win32
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

# Variables named in BLOCKPAGE_WINE_PATH_VARS hold Unix paths; the program gets them as Z:\ paths
# (Wine maps Z: to the Unix root).
for name in ${BLOCKPAGE_WINE_PATH_VARS:-}; do
    value=${!name:-}
    if [[ $value == /* ]]; then
        value="Z:${value//\//\\}"
        export "$name=$value"
    fi
done

if [[ $1 == --shutdown ]]; then
    if [[ -d $prefix ]]; then
        timeout 30 wineserver -w </dev/null >/dev/null 2>&1 || wineserver -k </dev/null >/dev/null 2>&1 || true
    fi
    exit 0
fi

ready=$prefix/.blockpage-prefix-ready
if [[ ! -e $ready ]]; then
    mkdir -p "$(dirname "$prefix")"
    exec 9>"$prefix.lock"
    flock 9
    if [[ ! -e $ready ]]; then
        # The server runs apart from the caller's output pipes, so nothing waiting on them hangs.
        if ! wineboot -i </dev/null >/dev/null 2>&1; then
            echo "wine-run.sh: could not create the Wine prefix $prefix" >&2
            exit 1
        fi
        wineserver -w </dev/null >/dev/null 2>&1 || true
        touch "$ready"
    fi
    flock -u 9
    exec 9>&-
fi

case $1 in
--init)
    exit 0
    ;;
esac

status=0
wine "$@" || status=$?
exit "$status"

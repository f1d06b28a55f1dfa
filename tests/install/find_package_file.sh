#!/usr/bin/env bash
# Prints the one blockpage_*.deb of a package folder. Without any (a build that `./run package` did not make a
# package in) it says so in one line and exits 77, the package tests' skip code; with several it fails.
#   find_package_file.sh PACKAGE_DIR
set -euo pipefail
mapfile -t debs < <(find "$1" -maxdepth 1 -name 'blockpage_*.deb' 2>/dev/null)
if [[ ${#debs[@]} -eq 0 ]]; then
    echo "skipped: no Debian package in $1 (./run package makes it)" >&2
    exit 77
fi
[[ ${#debs[@]} -eq 1 ]] || {
    echo "FAIL: ${#debs[@]} packages in $1" >&2
    exit 1
}
echo "${debs[0]}"

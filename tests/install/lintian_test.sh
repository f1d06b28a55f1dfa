#!/usr/bin/env bash
# lintian on the Debian package: every tag it reports is shown; an error fails the test.
#   lintian_test.sh LINTIAN PACKAGE_DIR
set -euo pipefail
deb=$(bash "$(dirname "$0")/find_package_file.sh" "$2") || exit $?
"$1" --fail-on error "$deb"
echo "lintian: no error in $(basename "$deb")"

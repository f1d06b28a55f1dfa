#!/usr/bin/env bash
# The systemd units of the package, checked offline (no running systemd needed): `systemd-analyze verify` finds no
# fault in either, and `systemd-analyze security --offline=yes` rates the service's exposure under 2.0.
#   systemd_units_test.sh SYSTEMD_ANALYZE PACKAGING_DIR BLOCKPAGE
# verify needs the program the service runs: the units are checked as installed, their /usr/bin/blockpage being
# this build's BLOCKPAGE. Their man page is checked by the package's own test, where it is installed.
set -euo pipefail

analyze=$1 packaging=$2 program=$3
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for unit in blockpage.service blockpage.socket blockpage-https.socket; do
    sed "s|/usr/bin/blockpage|$program|g" "$packaging/$unit" >"$work/$unit"
done
grep -q "^ExecStart=$program serve " "$work/blockpage.service" || fail "the service does not run $program serve"

# verify exits 0 on warnings too: any word from it is a fault.
if ! "$analyze" verify --man=no "$work/blockpage.service" "$work/blockpage.socket" "$work/blockpage-https.socket" \
    >"$work/verify.log" 2>&1 ||
    [[ -s $work/verify.log ]]; then
    cat "$work/verify.log" >&2
    fail "systemd-analyze verify"
fi

"$analyze" security --offline=yes "$work/blockpage.service" >"$work/security.log" 2>&1 || true
score=$(sed -n 's/^→ Overall exposure level for blockpage.service: \([0-9.]*\) .*/\1/p' "$work/security.log")
[[ -n $score ]] || {
    cat "$work/security.log" >&2
    fail "systemd-analyze security printed no exposure level"
}
# --threshold is in tenths: over 1.9 fails.
"$analyze" security --offline=yes --threshold=19 "$work/blockpage.service" >/dev/null 2>&1 || {
    grep '✗' "$work/security.log" >&2 || true
    fail "exposure level $score, not under 2.0"
}
echo "systemd units: verify clean; security exposure level of blockpage.service $score (under 2.0)"

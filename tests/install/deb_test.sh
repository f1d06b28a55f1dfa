#!/usr/bin/env bash
# Installs the Debian package into this machine with dpkg, uses what it installed as a user would (the command on
# the installed samples, the man page, the CMake package and the pkg-config file) and removes it again.
#   deb_test.sh PACKAGE_DIR
# Needs root; anywhere else it skips (exit 77) with one line, as it does in a build without a package.
set -euo pipefail

package_dir=$1

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

if [[ $(id -u) -ne 0 ]]; then
    echo "skipped: installing the Debian package with dpkg needs root (CI runs this test as root)"
    exit 77
fi
deb=$(bash "$(dirname "$0")/find_package_file.sh" "$package_dir") || exit $?
deb=$(realpath "$deb") # the test works in a folder of its own
if dpkg-query -W -f='${db:Status-Status}' blockpage 2>/dev/null | grep -qx installed; then
    fail "a blockpage package is already installed on this machine; this test does not replace it"
fi

# dpkg and apt share one lock with the other users of this machine.
dpkg_locked() { flock /tmp/apt.lock dpkg "$@"; }
work=$(mktemp -d)
cleanup() {
    dpkg_locked --purge blockpage >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

dpkg_locked -i "$deb" >"$work/dpkg.log" 2>&1 || {
    cat "$work/dpkg.log" >&2
    fail "dpkg -i $deb"
}
[[ $(command -v blockpage) == /usr/bin/blockpage ]] || fail "blockpage is not /usr/bin/blockpage"

# From an empty folder with nothing set: the command finds its module and the samples under /usr/share/blockpage.
cd "$work"
env -u BLOCKPAGE_MODULE -u BLOCKPAGE_TEMPLATES -u BLOCKPAGE_TRANSLATIONS \
    blockpage compose anti-phishing --url 'http://login.example.net/<verify>' >default.html ||
    fail "blockpage compose anti-phishing with the installed defaults"
blockpage compose anti-phishing --url 'http://login.example.net/<verify>' --templates /usr/share/blockpage/templates \
    --translations /usr/share/blockpage/translations --module /usr/lib/blockpage/libblockpage.so >named.html ||
    fail "blockpage compose anti-phishing on the installed samples"
untimed() { sed -E 's/[0-9]{2}:[0-9]{2}:[0-9]{2}/HH:MM:SS/g' "$1"; }
cmp -s <(untimed default.html) <(untimed named.html) || fail "the defaults are not the installed samples and module"
english=$(sed -n 's/^ *"Action": "\(.*\)",$/\1/p' /usr/share/blockpage/translations/en/anti_phishing.json)
grep -qE '<html [^>]*dir="ltr"[^>]*>' named.html || fail "the page has no left-to-right html element"
grep -qF "$english" named.html || fail "the page lacks the installed English text '$english'"
grep -qF 'http://login.example.net/&lt;verify&gt;' named.html || fail "the page lacks the escaped address"
blockpage placeholder x.swf --out movie.swf >/dev/null || fail "blockpage placeholder"
[[ $(stat -c %s movie.swf) -eq 37 ]] || fail "the installed placeholder is not the 37-byte SWF"

zcat /usr/share/man/man1/blockpage.1.gz | grep -q 'blockpage compose' || fail "the man page has no compose section"
zcat /usr/share/man/man1/blockpage.1.gz | grep -q -- '--false-positive-url' ||
    fail "the man page lacks compose's options (they are in its features' sections)"
for section in FILES EXAMPLES; do
    zcat /usr/share/man/man1/blockpage.1.gz | grep -q "^\.SH $section" || fail "the man page has no $section section"
done
for doc in README.md examples/README.md examples/squid/deny_info.conf examples/squidguard/squidGuard.conf \
    examples/e2guardian/e2guardianf1.conf examples/icap/squid-icap.conf examples/sinkhole/serve.toml \
    examples/haproxy/haproxy.cfg; do
    [[ -s /usr/share/doc/blockpage/$doc ]] || fail "/usr/share/doc/blockpage/$doc is not installed"
done
[[ -f /etc/logrotate.d/blockpage ]] || fail "/etc/logrotate.d/blockpage is not installed"
logrotate -d /etc/logrotate.d/blockpage >"$work/logrotate.log" 2>&1 || {
    cat "$work/logrotate.log" >&2
    fail "logrotate -d /etc/logrotate.d/blockpage"
}
[[ -f /usr/include/oru/blockpage.h && -f /usr/lib/cmake/blockpage/blockpageConfig.cmake ]] ||
    fail "headers or CMake package missing"
module=$(pkg-config --variable=module blockpage) || fail "pkg-config does not know the installed blockpage"
[[ $(realpath "$module") == /usr/lib/blockpage/libblockpage.so ]] || fail "pkg-config names $module as the module"

# The service: the units where systemd looks, verified (their man page is checked above); the configuration and the
# copies of the samples it points at as conffiles; the unit's own command serving on a socket handed over by
# systemd-socket-activate, as systemd would.
for unit in blockpage.service blockpage.socket blockpage-https.socket; do
    [[ -f /lib/systemd/system/$unit ]] || fail "/lib/systemd/system/$unit is not installed"
done
systemd-analyze verify --man=no /lib/systemd/system/blockpage.service /lib/systemd/system/blockpage.socket \
    /lib/systemd/system/blockpage-https.socket >"$work/verify.log" 2>&1 &&
    [[ ! -s $work/verify.log ]] || {
    cat "$work/verify.log" >&2
    fail "systemd-analyze verify on the installed units"
}
conffiles=$(dpkg-query --showformat='${Conffiles}\n' --show blockpage)
for conffile in /etc/blockpage/serve.toml /etc/blockpage/branding.toml /etc/logrotate.d/blockpage /etc/blockpage/templates/anti_phishing.html \
    /etc/blockpage/translations/en/anti_phishing.json; do
    [[ -f $conffile ]] || fail "$conffile is not installed"
    grep -q " $conffile " <<<"$conffiles" || fail "$conffile is not a conffile"
done
blockpage serve --config /etc/blockpage/serve.toml --check-config >"$work/check.log" 2>&1 || {
    cat "$work/check.log" >&2
    fail "the installed serve.toml does not pass --check-config"
}
# The unit's state folder, which systemd makes (StateDirectory=) for the store serve.toml names.
grep -qx 'StateDirectory=blockpage' /lib/systemd/system/blockpage.service || fail "the unit has no StateDirectory"
grep -qx 'requests-store = "sqlite:/var/lib/blockpage/requests.db"' /etc/blockpage/serve.toml ||
    fail "serve.toml does not name the store in /var/lib/blockpage"
[[ ! -e /var/lib/blockpage ]] || fail "/var/lib/blockpage is there before the test"
mkdir -m 0700 /var/lib/blockpage
command=$(sed -n 's/^ExecStart=//p' /lib/systemd/system/blockpage.service)
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
read -ra words <<<"$command"
systemd-socket-activate -l "127.0.0.1:$port" --fdname=http "${words[@]}" >"$work/serve.log" 2>&1 &
activated=$!
sleep 0.5
echo "edited" >>/etc/blockpage/templates/anti_phishing.html
curl -s -o "$work/page.html" -w '%{http_code}' --max-time 20 "http://127.0.0.1:$port/anti-phishing?url=x" \
    >"$work/status" || true
kill "$activated" 2>/dev/null || true
wait "$activated" || true
[[ $(cat "$work/status") == 403 ]] || {
    cat "$work/serve.log" >&2
    fail "the unit's command on a handed-over socket answered $(cat "$work/status"), not 403"
}
grep -q '^edited$' "$work/page.html" || fail "the page does not come from /etc/blockpage/templates"
grep -q 'action="/.blockpage/request"' "$work/page.html" || fail "the page offers no request form"
[[ -f /var/lib/blockpage/requests.db ]] || fail "the server made no store in /var/lib/blockpage"
# An operator's edit survives an upgrade (the same package installed again).
dpkg_locked -i "$deb" >"$work/dpkg.log" 2>&1 || {
    cat "$work/dpkg.log" >&2
    fail "dpkg -i $deb over itself"
}
grep -q '^edited$' /etc/blockpage/templates/anti_phishing.html || fail "an upgrade undid an edit of a conffile"

dpkg_locked --purge blockpage >"$work/dpkg.log" 2>&1 || {
    cat "$work/dpkg.log" >&2
    fail "dpkg --purge blockpage"
}
for path in /usr/bin/blockpage /usr/lib/blockpage /usr/share/blockpage /usr/include/oru /usr/lib/cmake/blockpage \
    /etc/blockpage /etc/logrotate.d/blockpage /var/lib/blockpage /usr/share/doc/blockpage /lib/systemd/system/blockpage.service /lib/systemd/system/blockpage.socket \
    /lib/systemd/system/blockpage-https.socket; do
    [[ ! -e $path ]] || fail "$path is left after removal"
done
echo "Debian package: installed $(basename "$deb"), composed anti-phishing from the installed samples, served it" \
    "with the unit's command on a handed-over socket (the request form on it, the store in /var/lib/blockpage), kept an edited conffile over an upgrade, purged"

#!/usr/bin/env bash
# The files the package ships for an administrator, checked by the programs that read them: each peer's snippet
# under examples/ by that peer (haproxy -c, squid -k parse, squidGuard -C, privoxy --config-test, dnsmasq --test),
# each serve.toml there by blockpage serve --check-config, the logrotate file by logrotate -d.
#   examples_test.sh SOURCE_DIR BLOCKPAGE
set -euo pipefail

source_dir=$1 tool=$2
examples=$source_dir/examples
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
checked=()

need() {
    command -v "$1" >/dev/null || fail "$1 is not installed (./run setup test installs it)"
}

need haproxy
haproxy -c -q -f "$examples/haproxy/haproxy.cfg" >"$work/log" 2>&1 || {
    cat "$work/log" >&2
    fail "haproxy -c on examples/haproxy/haproxy.cfg"
}
checked+=(haproxy.cfg)

# Squid: each snippet in a configuration of its own, with a bump CA made here where it names one.
need squid
need openssl
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=bump -keyout "$work/bump.pem" \
    -out "$work/bump.crt" >/dev/null 2>&1 || fail "openssl req for the bump CA"
cat "$work/bump.crt" >>"$work/bump.pem"
for snippet in squid/deny_info.conf squid/ssl_bump.conf squid/warn_deny_info.conf squid/warn_rewrite.conf \
    icap/squid-icap.conf; do
    sed -e "s|/etc/squid/bump-ca.pem|$work/bump.pem|" -e "s|/var/lib/squid/[a-z_]*|$work/ssl_db|" \
        "$examples/$snippet" >"$work/squid.conf"
    grep -q '^http_port' "$work/squid.conf" || echo "http_port 127.0.0.1:3128" >>"$work/squid.conf"
    squid -k parse -f "$work/squid.conf" >"$work/log" 2>&1 || {
        cat "$work/log" >&2
        fail "squid -k parse on examples/$snippet"
    }
    if grep -E 'FATAL|ERROR|WARNING' "$work/log" >&2; then
        fail "squid -k parse on examples/$snippet says the above"
    fi
    checked+=("$snippet")
done

need squidGuard
mkdir -p "$work/sg/db/gambling" "$work/sg/log"
echo gambling.example >"$work/sg/db/gambling/domains"
sed -e "s|^dbhome .*|dbhome $work/sg/db|" -e "s|^logdir .*|logdir $work/sg/log|" \
    "$examples/squidguard/squidGuard.conf" >"$work/sg/squidGuard.conf"
squidGuard -c "$work/sg/squidGuard.conf" -C all >"$work/log" 2>&1 || {
    cat "$work/log" "$work/sg/log"/* >&2 || true
    fail "squidGuard -C all on examples/squidguard/squidGuard.conf"
}
# squidGuard answers a blocked address with the redirect to the page.
answer=$(echo "http://gambling.example/x 127.0.0.1/- - GET" | squidGuard -c "$work/sg/squidGuard.conf" 2>/dev/null)
[[ $answer == *"/web-site-control?verdict-reason=black-list&group=default&list=gambling&raw-url=http://gambling.example/x"* ]] ||
    fail "squidGuard with examples/squidguard/squidGuard.conf answered '$answer'"
checked+=(squidGuard.conf)
# The warn pages' squidGuard: the warned sites to the warn page, the blocked ones to the block page.
mkdir -p "$work/sg/db/malware"
echo malware.example >"$work/sg/db/malware/domains"
sed -e "s|^dbhome .*|dbhome $work/sg/db|" -e "s|^logdir .*|logdir $work/sg/log|" \
    "$examples/squidguard/squidGuard-warn.conf" >"$work/sg/squidGuard-warn.conf"
for row in "gambling.example/x|category=5:1&action=warn&raw-url=http://gambling.example/x" \
    "malware.example/y|verdict-reason=black-list&raw-url=http://malware.example/y"; do
    answer=$(echo "http://${row%%|*} 127.0.0.1/- - GET" | squidGuard -c "$work/sg/squidGuard-warn.conf" 2>/dev/null)
    [[ $answer == *"/web-site-control?${row#*|}\""* ]] ||
        fail "squidGuard with examples/squidguard/squidGuard-warn.conf answered '$answer' for ${row%%|*}"
done
checked+=(squidGuard-warn.conf)

need privoxy
printf 'confdir %s\nactionsfile %s\nlisten-address 127.0.0.1:8118\n' "$work" "$examples/privoxy/blockpage.action" \
    >"$work/privoxy.conf"
privoxy --config-test "$work/privoxy.conf" >"$work/log" 2>&1 || {
    cat "$work/log" >&2
    fail "privoxy --config-test with examples/privoxy/blockpage.action"
}
checked+=(blockpage.action)

if command -v dnsmasq >/dev/null; then
    dnsmasq --test --conf-file="$examples/sinkhole/dnsmasq.conf" >"$work/log" 2>&1 || {
        cat "$work/log" >&2
        fail "dnsmasq --test on examples/sinkhole/dnsmasq.conf"
    }
    checked+=(dnsmasq.conf)
fi

# e2guardian's file is one filter group's: its two keys, as e2guardian reads them.
grep -qx "reportinglevel = 2" "$examples/e2guardian/e2guardianf1.conf" || fail "e2guardianf1.conf sets no reportinglevel"
grep -qx "accessdeniedaddress = 'http://127.0.0.1:8080/web-site-control'" "$examples/e2guardian/e2guardianf1.conf" ||
    fail "e2guardianf1.conf has no accessdeniedaddress of the route"

# Each serve.toml (and the branding file and logo a folder holds), with a CA made here in place of the service's credential.
"$tool" ca create --out "$work/ca" >/dev/null || fail "blockpage ca create"
for config in "$examples"/*/serve.toml; do
    name=${config#"$examples"/}
    mkdir -p "$work/serve/${name%/*}"
    # The files it names relative to itself (a branding file, its logo) beside it.
    cp -R "${config%/*}/." "$work/serve/${name%/*}/"
    sed -e "s|/etc/blockpage/ca/|$work/ca/|" -e "s|/run/credentials/blockpage.service/ca.key|$work/ca/ca.key|" \
        -e "s|/var/log/blockpage/|$work/|" "$config" >"$work/serve/$name"
    "$tool" serve --config "$work/serve/$name" --check-config >"$work/log" 2>&1 || {
        cat "$work/log" >&2
        fail "blockpage serve --check-config on examples/$name"
    }
    checked+=("$name")
done

need logrotate
logrotate -d "$source_dir/packaging/logrotate" >"$work/log" 2>&1 || {
    cat "$work/log" >&2
    fail "logrotate -d on packaging/logrotate"
}
grep -q 'nocreate' "$source_dir/packaging/logrotate" || fail "the logrotate file creates the new log (nocreate)"
checked+=(logrotate)

echo "examples: ${checked[*]} read by their programs without a fault"

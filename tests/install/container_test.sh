#!/usr/bin/env bash
# The Debian package under a real systemd: a container booted with systemd-nspawn from an overlay of this machine's
# root (the machine stays untouched) with a private network, so that every connection stays inside it. In it, as
# docs/server.md's "HTTPS as a service" says: the package installed, blockpage.socket enabled and a page fetched over
# HTTP; an access request sent through the page's form and read back with `blockpage requests list` from the store
# in the unit's state folder, and sent on by the webhook to the package's example receiver; a CA made by `blockpage ca create --out /etc/blockpage/ca`, serve.toml naming it, blockpage-https.socket
# enabled, a restart and a page fetched over HTTPS (curl trusting the CA); a reload that changes the status; the
# shipped branding file filled in with a product and a logo; a logrotate run (the package's /etc/logrotate.d/blockpage) after which the server writes a new log; a stop.
#   container_test.sh PACKAGE_DIR
# Needs root and systemd-nspawn; where the machine cannot boot a container it skips (exit 77) with one line.
set -euo pipefail

package_dir=$1
boot_limit=90 # seconds for the container to boot, and again for it to power off

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
skip() {
    echo "skipped: $* (the container test boots the package's units under systemd-nspawn)"
    exit 77
}

[[ $(id -u) -eq 0 ]] || skip "booting a container needs root"
command -v systemd-nspawn >/dev/null || skip "systemd-nspawn is not installed (package systemd-container)"
command -v nsenter >/dev/null || skip "nsenter is not installed"
deb=$(bash "$(dirname "$0")/find_package_file.sh" "$package_dir") || exit $?
deb=$(realpath "$deb")

work=$(mktemp -d "${TMPDIR:-/tmp}/blockpage-container.XXXXXX")
root=$work/root
nspawn=
machine=blockpage-test-$$
cleanup() {
    if [[ -n $nspawn ]] && kill -0 "$nspawn" 2>/dev/null; then
        kill -TERM "$nspawn" 2>/dev/null || true
        for _ in $(seq 50); do
            kill -0 "$nspawn" 2>/dev/null || break
            sleep 0.2
        done
        kill -KILL "$nspawn" 2>/dev/null || true
        wait "$nspawn" 2>/dev/null || true
    fi
    if mountpoint -q "$root"; then
        umount "$root" 2>/dev/null || umount -l "$root" 2>/dev/null || true
    fi
    # Never through a root still mounted: that would walk the machine's whole tree.
    if ! mountpoint -q "$root"; then
        rm -rf "$work"
    fi
}
trap cleanup EXIT
mkdir -p "$root" "$work/upper" "$work/overlay-work"
mount -t overlay overlay -o "lowerdir=/,upperdir=$work/upper,workdir=$work/overlay-work" "$root" 2>"$work/mount.log" ||
    skip "an overlay of / cannot be mounted here: $(head -c 200 "$work/mount.log")"

# The container's own identity; it boots to basic.target, so that none of the services this machine starts (its
# web servers and proxies would hold port 80) starts inside, nor its timers, nor what waits for a network the
# container does not have.
rm -f "$root/etc/machine-id"
find "$root/etc/systemd/system" -mindepth 2 -maxdepth 2 -path '*.wants/*' -delete
for unit in systemd-networkd-wait-online.service systemd-networkd.service systemd-resolved.service; do
    ln -sf /dev/null "$root/etc/systemd/system/$unit"
done

# The package inside the container's own tree: the container mounts a fresh /tmp, where a clone's build may be.
cp "$deb" "$root/var/tmp/$(basename "$deb")"

systemd-nspawn --quiet --directory="$root" --machine="$machine" --register=no --keep-unit --private-network \
    --boot --console=passive -- --unit=basic.target </dev/null >"$work/nspawn.log" 2>&1 &
nspawn=$!
leader=
for _ in $(seq $((boot_limit * 5))); do
    leader=$(pgrep -P "$nspawn" | head -n 1 || true)
    [[ -n $leader ]] && break
    kill -0 "$nspawn" 2>/dev/null || break
    sleep 0.2
done
[[ -n $leader ]] || skip "systemd-nspawn did not start a container: $(tr '\n' ' ' <"$work/nspawn.log" | head -c 300)"
inside() { nsenter --target "$leader" --all --setuid 0 --setgid 0 -- "$@" </dev/null; }
# The container's manager answers once its bus is up; --wait then waits for the boot to end.
deadline=$((SECONDS + boot_limit))
state=
while ((SECONDS < deadline)); do
    state=$(timeout $((deadline - SECONDS + 1)) nsenter --target "$leader" --all -- systemctl is-system-running --wait \
        2>&1 || true)
    [[ $state == *"Failed to connect to bus"* ]] || break
    kill -0 "$nspawn" 2>/dev/null || break
    sleep 0.2
done
case $state in
running | degraded) ;;
*) skip "the container's systemd did not finish booting in ${boot_limit} s (state '$state')" ;;
esac

# Every step from here is what docs/server.md tells an administrator, run inside the container.
step() {
    local what=$1
    shift
    inside "$@" >"$work/step.log" 2>&1 || {
        cat "$work/step.log" >&2
        inside journalctl --no-pager -n 40 -u blockpage.service -u blockpage.socket -u blockpage-https.socket >&2 ||
            true
        fail "$what"
    }
}
page='anti-phishing?url=http%3A%2F%2Fphish.example%2F'
status_of() { inside curl -s -o /dev/null -w '%{http_code}' --max-time 20 "$@" || true; }

step "dpkg -i $(basename "$deb")" dpkg -i "/var/tmp/$(basename "$deb")"
step "systemctl enable --now blockpage.socket" systemctl enable --now blockpage.socket
got=$(status_of "http://127.0.0.1/$page")
[[ $got == 403 ]] || {
    inside journalctl --no-pager -n 40 -u blockpage.service >&2 || true
    fail "HTTP through blockpage.socket answered '$got', not 403"
}

# An access request through the page's form with no step of its own: serve.toml names the store in the unit's state
# folder (/var/lib/private/blockpage under DynamicUser, which /var/lib/blockpage links to). Read back as root.
step "the page with its form" curl -s --max-time 20 -o /var/tmp/page.html "http://127.0.0.1/$page"
reference=$(inside grep -o 'name="reference" value="[^"]*"' /var/tmp/page.html | sed 's/.*value="//; s/"$//' || true)
[[ -n $reference ]] || fail "the page offers no request form with a reference"
got=$(status_of -H 'Origin: http://127.0.0.1' --data-urlencode 'url=http://phish.example/' \
    --data-urlencode "reference=$reference" --data-urlencode 'justification=needed <for> the container test' \
    http://127.0.0.1/.blockpage/request)
[[ $got == 200 ]] || {
    inside journalctl --no-pager -n 20 -u blockpage.service >&2 || true
    fail "the form's post answered '$got', not 200 (received)"
}
step "blockpage requests list --store sqlite:/var/lib/blockpage/requests.db" \
    blockpage requests list --store sqlite:/var/lib/blockpage/requests.db --json
python3 - "$work/step.log" "$reference" <<'EOF'
import json
import sys

requests = json.load(open(sys.argv[1]))
wanted = {"reference": sys.argv[2], "url": "http://phish.example/", "client": "127.0.0.1",
          "justification": "needed <for> the container test", "state": "pending"}
if len(requests) != 1 or any(requests[0].get(key) != value for key, value in wanted.items()):
    sys.exit("FAIL: the store holds %r, not one request %r" % (requests, wanted))
EOF
[[ $(inside readlink /var/lib/blockpage) == private/blockpage ]] || fail "/var/lib/blockpage is no link to private/"
got=$(inside stat -c '%a' /var/lib/private/blockpage /var/lib/private/blockpage/requests.db | tr '\n' ' ')
[[ $got == "700 600 " ]] || fail "the state folder and the store are mode '$got', not the service's alone (700 600)"
# The webhook as the README sets it up: a key handed over as a credential, the package's example receiver.
step "blockpage pass-key create --out /etc/blockpage/webhook.key" blockpage pass-key create --out /etc/blockpage/webhook.key
step "serve.toml naming the webhook" sh -c 'cat >>/etc/blockpage/serve.toml <<EOF
webhook-url = "http://127.0.0.1:8025/"
webhook-key = "/run/credentials/blockpage.service/webhook.key"
EOF'
step "the example receiver" systemd-run --unit=blockpage-receiver python3 \
    /usr/share/doc/blockpage/examples/webhook/receiver.py --key /etc/blockpage/webhook.key --listen 127.0.0.1:8025 \
    --out /var/tmp/requests.jsonl
step "systemctl restart blockpage" systemctl restart blockpage
got=$(status_of -H 'Origin: http://127.0.0.1' --data-urlencode 'url=http://phish.example/' \
    --data-urlencode 'reference=HOOK1-AAAAA' --data-urlencode 'justification=sent on' \
    http://127.0.0.1/.blockpage/request)
[[ $got == 200 ]] || fail "the form's post with a webhook answered '$got', not 200"
for _ in $(seq 100); do
    inside grep -q '"reference": "HOOK1-AAAAA"' /var/tmp/requests.jsonl 2>/dev/null && break
    sleep 0.1
done
inside grep -q '"reference": "HOOK1-AAAAA"' /var/tmp/requests.jsonl || {
    inside journalctl --no-pager -n 20 -u blockpage.service -u blockpage-receiver.service >&2 || true
    fail "the example receiver kept no signed delivery of the request"
}
step "systemctl stop blockpage-receiver" systemctl stop blockpage-receiver

step "blockpage ca create --out /etc/blockpage/ca" blockpage ca create --out /etc/blockpage/ca
step "serve.toml naming the CA" sh -c 'cat >>/etc/blockpage/serve.toml <<EOF
ca-cert = "/etc/blockpage/ca/ca.crt"
ca-key = "/run/credentials/blockpage.service/ca.key"
log-file = "/var/log/blockpage/access.log"
EOF'
# systemd refuses to start a socket whose service runs: both sockets are restarted in one go, which stops the
# service; the next connection starts it with both, and with the key.
step "systemctl enable blockpage-https.socket" systemctl enable blockpage-https.socket
step "systemctl restart blockpage.socket blockpage-https.socket" systemctl restart blockpage.socket blockpage-https.socket
https_status() {
    status_of --cacert /etc/blockpage/ca/ca.crt --resolve phish.example:443:127.0.0.1 "https://phish.example/$page"
}
got=$(https_status)
[[ $got == 403 ]] || {
    inside journalctl --no-pager -n 40 -u blockpage.service >&2 || true
    fail "HTTPS through blockpage-https.socket answered '$got', not 403 with a certificate the CA signed"
}
got=$(status_of "http://127.0.0.1/$page")
[[ $got == 403 ]] || fail "HTTP beside HTTPS answered '$got', not 403"
# A renewed key takes a restart of the service: the sockets stay, the key is copied again.
step "systemctl restart blockpage" systemctl restart blockpage
got=$(https_status)
[[ $got == 403 ]] || fail "HTTPS after systemctl restart blockpage answered '$got', not 403"

# A reload: the file read again by the running server.
step "a status in serve.toml" sh -c 'echo "status = 451" >>/etc/blockpage/serve.toml'
step "systemctl reload blockpage" systemctl reload blockpage
got=$(https_status)
[[ $got == 451 ]] || fail "after the reload HTTPS answered '$got', not the 451 of the file"
# A broken file on reload: one line, and the running configuration stays.
step "a broken serve.toml" sh -c 'cp /etc/blockpage/serve.toml /root/serve.toml.good &&
    sed -i "s/^status = 451\$/status = 9/" /etc/blockpage/serve.toml'
step "systemctl reload blockpage (a broken file)" systemctl reload blockpage
for _ in $(seq 50); do
    inside journalctl --no-pager -u blockpage.service | grep -q 'the running configuration stays' && break
    sleep 0.1
done
inside journalctl --no-pager -u blockpage.service | grep -q 'status: expected.*the running configuration stays' ||
    fail "the reload of a broken file left no line in the journal"
got=$(status_of "http://127.0.0.1/$page")
[[ $got == 451 ]] || fail "after the reload of a broken file HTTP answered '$got', not the running 451"
step "serve.toml restored" cp /root/serve.toml.good /etc/blockpage/serve.toml
step "systemctl reload blockpage" systemctl reload blockpage
# The key named where root keeps it, which the service's user cannot read: the check in the sandbox stops the
# start with the line that names it, before the server starts.
step "serve.toml naming /etc/blockpage/ca/ca.key" sed -i \
    's|^ca-key = "/run/credentials/blockpage.service/ca.key"$|ca-key = "/etc/blockpage/ca/ca.key"|' \
    /etc/blockpage/serve.toml
step "systemctl stop blockpage" systemctl stop blockpage
started() { inside journalctl --no-pager -u blockpage.service -o cat | grep -c '^listening on' || true; }
before=$(started)
if inside systemctl start blockpage >/dev/null 2>&1; then
    fail "systemctl start blockpage took a ca-key its user cannot read"
fi
inside journalctl --no-pager -u blockpage.service -n 20 -o cat |
    grep -q "^blockpage: --ca-key: cannot read '/etc/blockpage/ca/ca.key': Permission denied; under systemd, hand a key over as a credential" ||
    fail "the refused start left no line naming the key the service cannot read"
[[ $(started) == "$before" ]] || fail "the server started although the check refused the key"
step "serve.toml restored" cp /root/serve.toml.good /etc/blockpage/serve.toml
step "systemctl reset-failed blockpage" systemctl reset-failed blockpage
step "systemctl start blockpage" systemctl start blockpage
got=$(https_status)
[[ $got == 451 ]] || fail "HTTPS after the restored file answered '$got', not 451"

# The branding file the package ships, every key commented out, filled in: after a reload every page names the
# product and shows the logo, served under the blocked host itself (the service's dynamic user reads both files).
step "branding.toml filled in" sh -c 'printf "%s\n" "product = \"Example School Filter\"" "logo = \"logo.gif\"" \
    >>/etc/blockpage/branding.toml && printf "GIF89a\001\000\001\000\000\000\000;" >/etc/blockpage/logo.gif'
step "systemctl reload blockpage (branding)" systemctl reload blockpage
inside curl -s --max-time 20 "http://127.0.0.1/$page" | grep -q '<span>Example</span> <span>School Filter</span>' ||
    fail "after the reload the page does not name the branding file's product"
got=$(status_of -w '%{http_code} %{content_type}' -H 'Host: phish.example' http://127.0.0.1/.blockpage/logo)
[[ $got == '200 image/gif' ]] || fail "the logo answered '$got', not 200 image/gif"

# logrotate with the package's file: the old lines move to access.log.1, the server makes a new access.log.
inside test -s /var/log/blockpage/access.log || fail "the service wrote no /var/log/blockpage/access.log"
step "logrotate -f /etc/logrotate.d/blockpage" logrotate -f /etc/logrotate.d/blockpage
for _ in $(seq 50); do
    inside test -e /var/log/blockpage/access.log && break
    sleep 0.1
done
inside test -s /var/log/blockpage/access.log.1 || fail "logrotate left no access.log.1"
status_of "http://127.0.0.1/$page?after-rotation" >/dev/null
for _ in $(seq 50); do
    inside grep -q 'after-rotation' /var/log/blockpage/access.log 2>/dev/null && break
    sleep 0.1
done
inside grep -q 'after-rotation' /var/log/blockpage/access.log ||
    fail "after logrotate the server did not write its lines to a new access.log"
if inside grep -q 'after-rotation' /var/log/blockpage/access.log.1; then
    fail "after logrotate the server still wrote to the rotated file"
fi

step "systemctl stop" systemctl stop blockpage.socket blockpage-https.socket blockpage.service
for unit in blockpage.service blockpage.socket blockpage-https.socket; do
    active=$(inside systemctl is-active "$unit" || true)
    [[ $active == inactive ]] || fail "$unit is '$active' after the stop"
done
got=$(status_of "http://127.0.0.1/$page")
[[ $got == 000 ]] || fail "port 80 answered '$got' after the stop"

inside systemctl poweroff >/dev/null 2>&1 || true
for _ in $(seq $((boot_limit * 5))); do
    kill -0 "$nspawn" 2>/dev/null || break
    sleep 0.2
done
kill -0 "$nspawn" 2>/dev/null && fail "the container did not power off in ${boot_limit} s"
nspawn=
echo "container: installed $(basename "$deb") under a booted systemd, HTTP through blockpage.socket, an access" \
    "request through the form read back from /var/lib/blockpage/requests.db and sent on to the example receiver," \
    "HTTPS through" \
    "blockpage-https.socket with a CA from ca create (key as a credential), a restart, a reload (and one of a" \
    "broken file), a start with a key its user cannot read refused by the check in the sandbox, the branding" \
    "file with a logo, a logrotate run, a stop"

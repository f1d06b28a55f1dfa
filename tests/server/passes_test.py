"""Warn pages' passes from outside: the key that pass-key create makes and serve's checks of it and of --warn;
Squid's external ACL helper (pass-helper) in the redirect set-ups of examples/ (deny_info, squidGuard, a
redirector of one's own) and Squid with ICAP, authenticated users included, with curl and Chromium through a real
Squid.

Passes are made here by a second implementation of their form (pass_token.h), so that the form itself is checked.
"""
import base64
import concurrent.futures
import hashlib
import hmac
import html
import json
import os
import pwd
import re
import shutil
import stat
import subprocess
import tempfile
import time
import unittest
import urllib.parse
import urllib.request

from icap_test import Client as IcapClient, reqmod
from peer_harness import Peer, Squid, free_port, require, serve_site
from server_harness import TOOL, Server, scratch_folder, wait_until


def b64(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def covered(label, *parts):
    data = label.encode()
    for part in parts:
        data += b"%d:" % len(part.encode()) + part.encode()
    return data


def make_pass(key_file, client, host, expiry, feature="web-site-control", categories=(5,)):
    """A pass as serve makes it: 1.KEYID.EXPIRY.FEATURE.CATEGORIES.HOSTTAG.CLIENTTAG.MAC."""
    with open(key_file, encoding="ascii") as f:
        secret = bytes.fromhex(f.read().split()[2])

    def sign(data):
        return hmac.new(secret, data, hashlib.sha256).digest()

    key_id = b64(sign(b"blockpage pass key id")[:8])
    host_tag = b64(sign(covered("blockpage pass host\n", host))[:6])
    client_tag = b64(sign(covered("blockpage pass client\n", host, client))[:6])
    signed = "1.%s.%d.%s.%s.%s.%s" % (key_id, expiry, feature, "_".join(map(str, categories)), host_tag, client_tag)
    return signed + "." + b64(sign(covered("blockpage pass\n", signed, host, client)))


class Nginx(Peer):
    """nginx serving the site behind the proxy: a page with an image and a script from its own host."""

    PNG = base64.b64decode("iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEElEQVR4nGP4z8AARAwQCgAf7gP9i18U1AAAAABJRU5ErkJggg==")

    def __init__(self, work):
        port = free_port()
        root = os.path.join(work, "site")
        os.makedirs(root)
        with open(os.path.join(root, "index.html"), "w", encoding="utf-8") as f:
            f.write('<!DOCTYPE html><html lang="en"><head><meta charset="utf-8"><title>the site</title>'
                    '<script src="/app.js"></script></head><body><p>the site</p><img src="/logo.png" alt="logo">'
                    '</body></html>\n')
        with open(os.path.join(root, "app.js"), "w", encoding="utf-8") as f:
            f.write("window.__siteScript = true;\n")
        with open(os.path.join(root, "logo.png"), "wb") as f:
            f.write(self.PNG)
        for folder, _, files in os.walk(work):
            os.chmod(folder, 0o755)
            for name in files:
                os.chmod(os.path.join(folder, name), 0o644)
        config = os.path.join(work, "nginx.conf")
        with open(config, "w", encoding="ascii") as f:
            f.write(f"""worker_processes 1;
pid {work}/nginx.pid;
error_log {work}/nginx-error.log;
events {{ worker_connections 64; }}
http {{
    types {{ text/html html; application/javascript js; image/png png; }}
    access_log {work}/nginx-access.log;
    client_body_temp_path {work}/body;
    proxy_temp_path {work}/proxy;
    fastcgi_temp_path {work}/fastcgi;
    uwsgi_temp_path {work}/uwsgi;
    scgi_temp_path {work}/scgi;
    server {{
        listen 127.0.0.1:{port};
        root {root};
        location / {{ add_header Cache-Control no-store; }}
    }}
}}
""")
        super().__init__("nginx", [require("nginx"), "-p", work, "-c", config, "-g", "daemon off;"], work, port)


def through(proxy, url, source="127.0.0.1", *options):
    """(status, Location, body) of url fetched by curl through proxy from the source address."""
    status, location, body, _ = fetch(proxy, url, source, *options)
    return status, location, body


def fetch(proxy, url, source="127.0.0.1", *options):
    """(status, Location, body, response head) of url fetched by curl through proxy, with curl's options."""
    result = subprocess.run([require("curl"), "-s", "-D", "-", "-o", "-", "-w", "\n%{http_code} %{redirect_url}",
                             "--interface", source] + (["-x", proxy] if proxy else ["--noproxy", "*"]) +
                            list(options) + [url], stdout=subprocess.PIPE, timeout=60, check=False)
    text = result.stdout.decode(errors="replace")
    rest, _, tail = text.rpartition("\n")
    head, _, body = rest.partition("\r\n\r\n")
    status, _, location = tail.partition(" ")
    return int(status), location, body, head


def set_cookie(head):
    """The blockpage_pass cookie's Set-Cookie value in a response head, or None."""
    match = re.search(r"(?im)^Set-Cookie: (blockpage_pass=[^\r\n]*)\r?$", head)
    return match.group(1) if match else None


def assert_page(test, status, body, head, warn, shows):
    """A refused continue's answer: the feature's page (the warn page with its Continue form where warn) for the
    address shown, 403, and no pass."""
    test.assertEqual(status, 403, head)
    test.assertIsNone(set_cookie(head))
    test.assertNotIn("blockpage_pass=", body)
    test.assertRegex(head, r"(?im)^Content-Type: text/html")
    test.assertIn("<html", body[:300].lower())
    if shows:
        test.assertIn(html.escape(shows), body)
    form = '<form method="post" action="/.blockpage/continue">'
    test.assertEqual(form in body, warn, body[-2000:])


def metric(url, name, label):
    """The value of name{label} from a metrics listener."""
    with urllib.request.urlopen(url, timeout=10) as answer:
        text = answer.read().decode()
    match = re.search(r"(?m)^%s\{%s\} (\d+)$" % (re.escape(name), re.escape(label)), text)
    return int(match.group(1)) if match else None


def run(*args):
    return subprocess.run([TOOL] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60,
                          check=False)


class PassKeyCommand(unittest.TestCase):
    def setUp(self):
        self.work = scratch_folder(self, "blockpage-passes-")
        self.key = os.path.join(self.work, "pass.key")

    def test_the_key_is_the_owners_alone_and_never_overwritten(self):
        made = run("pass-key", "create", "--out", self.key)
        self.assertEqual(made.returncode, 0, made.stderr)
        self.assertEqual(stat.S_IMODE(os.stat(self.key).st_mode), 0o600)
        with open(self.key, encoding="ascii") as f:
            first = f.read()
        again = run("pass-key", "create", "--out", self.key)
        self.assertEqual(again.returncode, 1)
        self.assertIn(b"exists already", again.stderr)
        with open(self.key, encoding="ascii") as f:
            self.assertEqual(f.read(), first)
        # A link put where the key goes is not written through.
        target = os.path.join(self.work, "elsewhere")
        os.symlink(target, os.path.join(self.work, "link.key"))
        self.assertNotEqual(run("pass-key", "create", "--out", os.path.join(self.work, "link.key")).returncode, 0)
        self.assertFalse(os.path.exists(target))

    def test_serve_checks_the_key_and_the_rules(self):
        self.assertEqual(run("pass-key", "create", "--out", self.key).returncode, 0)
        other = os.path.join(self.work, "other.key")
        self.assertEqual(run("pass-key", "create", "--out", other).returncode, 0)
        shared = os.path.join(self.work, "shared.key")
        shutil.copy(self.key, shared)
        os.chmod(shared, 0o640)
        config = os.path.join(self.work, "serve.toml")
        with open(config, "w", encoding="utf-8") as f:
            f.write('warn = ["web-site-control:5,7", "anti-phishing"]\npass-key = "pass.key"\n'
                    'pass-key-previous = "other.key"\npass-lifetime = 60\n')
        not_a_key = os.path.join(self.work, "not.key")
        with open(not_a_key, "w", encoding="ascii") as f:
            f.write("-----BEGIN PRIVATE KEY-----\n")
        os.chmod(not_a_key, 0o600)
        bad_config = os.path.join(self.work, "bad.toml")
        with open(bad_config, "w", encoding="utf-8") as f:
            f.write('warn = ["anti-spam"]\npass-key = "pass.key"\n')
        rows = [
            ("good", ["--warn", "web-site-control:5", "--pass-key", self.key], 0, ""),
            ("a key and the one before", ["--warn", "anti-phishing", "--pass-key", self.key,
                                          "--pass-key-previous", other], 0, ""),
            ("a configuration file", ["--config", config], 0, ""),
            ("a warn rule without a key", ["--warn", "anti-phishing"], 2, "--warn needs --pass-key"),
            ("a key without a warn rule", ["--pass-key", self.key], 2, "are for --warn"),
            ("a key its group may read", ["--warn", "anti-phishing", "--pass-key", shared], 2, "chmod 600"),
            ("a folder as the key", ["--warn", "anti-phishing", "--pass-key", self.work], 2, "not a regular file"),
            ("a missing key", ["--warn", "anti-phishing", "--pass-key", self.key + "x"], 2, "cannot read"),
            ("a PEM key as the key", ["--warn", "anti-phishing", "--pass-key", not_a_key], 2, "holds no pass key"),
            ("the same key twice", ["--warn", "anti-phishing", "--pass-key", self.key, "--pass-key-previous",
                                    self.key], 2, "is the current key"),
            ("an unknown feature", ["--warn", "anti-spam", "--pass-key", self.key], 2, "unknown feature 'anti-spam'"),
            ("an unknown feature in the file", ["--config", bad_config], 2, "warn"),
            ("a category that is no number", ["--warn", "web-site-control:gambling", "--pass-key", self.key], 2,
             "category ids are decimal"),
            ("a lifetime too short", ["--warn", "anti-phishing", "--pass-key", self.key, "--pass-lifetime", "59"], 2,
             "60-86400"),
            ("a lifetime too long", ["--warn", "anti-phishing", "--pass-key", self.key, "--pass-lifetime", "86401"],
             2, "60-86400"),
        ]
        if os.geteuid() != 0:
            os.chmod(other, 0)
            rows.append(("a key it cannot read", ["--warn", "anti-phishing", "--pass-key", other], 2, "cannot read"))
        for what, args, status, said in rows:
            with self.subTest(what):
                result = run("serve", "--check-config", *args)
                self.assertEqual(result.returncode, status, result.stderr)
                lines = result.stderr.decode().splitlines()
                if said:
                    self.assertEqual(len(lines), 1, lines)
                    self.assertIn(said, lines[0])


EXAMPLES = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "examples")


def recipe(name, substitutions):
    """An administrator's snippet of examples/ as the test runs it: only its addresses and paths replaced."""
    with open(os.path.join(EXAMPLES, name), encoding="utf-8") as f:
        text = f.read()
    for old, new in substitutions.items():
        if old not in text:
            raise AssertionError("examples/%s no longer says %r" % (name, old))
        text = text.replace(old, new)
    return text


class RecipesInTheDocs(unittest.TestCase):
    """The redirect set-ups' snippets of docs/server.md are the example files the recipes below run."""

    def test_each_snippet_is_its_example_file(self):
        with open(os.path.join(os.path.dirname(EXAMPLES), "docs", "server.md"), encoding="utf-8") as f:
            blocks = ["\n".join(line[2:] for line in block.splitlines())
                      for block in re.findall(r"(?ms)^  ```\n(.*?)\n  ```$", f.read())]
        for name, whole in (("squid/warn_deny_info.conf", True), ("squid/warn_rewrite.conf", True),
                            ("squidguard/squidGuard-warn.conf", False)):
            with self.subTest(name):
                with open(os.path.join(EXAMPLES, name), encoding="utf-8") as f:
                    lines = "\n".join(line for line in f.read().splitlines() if not line.startswith("#"))
                shown = [block for block in blocks if (block == lines if whole else block in lines)]
                self.assertTrue(shown, "docs/server.md shows no snippet that is examples/" + name)


class HelperThroughSquid(unittest.TestCase):
    """Squid with pass-helper as an external ACL, the recipe of examples/squid/warn_deny_info.conf: .warned.test is
    redirected (deny_info) to serve unless the helper lets the client through; the site behind it is a local one
    every name goes to (an origin-server peer)."""

    # The helper's ttl= in the recipe: how long Squid keeps its answer.
    TTL = 5

    @classmethod
    def recipe_lines(cls, substitutions):
        return recipe("squid/warn_deny_info.conf", dict(substitutions, **{"http://127.0.0.1:8080/": cls.server.url}))

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="blockpage-pass-helper-")
        # Each part stopped again even when a later one does not start.
        cls.addClassCleanup(shutil.rmtree, cls.work, ignore_errors=True)
        cls.key = os.path.join(cls.work, "pass.key")
        assert run("pass-key", "create", "--out", cls.key).returncode == 0
        # Squid's helpers run as its user, who must own the key alone.
        proxy = pwd.getpwnam("proxy") if os.geteuid() == 0 else None
        if proxy:
            os.chown(cls.key, proxy.pw_uid, proxy.pw_gid)
        cls.site = serve_site()
        cls.addClassCleanup(cls.site.shutdown)
        cls.nginx = Nginx(os.path.join(cls.work, "nginx"))
        cls.addClassCleanup(cls.nginx.stop)
        cls.server = Server("--quiet", "--warn", "web-site-control:5", "--pass-key", cls.key)
        cls.addClassCleanup(cls.server.stop)
        lines = cls.recipe_lines({"/usr/bin/blockpage": TOOL, "/etc/blockpage/pass.key": cls.key,
                                  ".gambling.example": ".warned.test"})
        cls.squid = Squid(cls.work, lines + f"""acl loopback src 127.0.0.0/8
http_access allow loopback
acl page_site dstdomain f.warned.test
cache_peer 127.0.0.1 parent {cls.nginx.port} 0 no-query originserver name=page
cache_peer_access page allow page_site
cache_peer_access page deny all
cache_peer 127.0.0.1 parent {cls.site.server_address[1]} 0 no-query originserver name=site
cache_peer_access site deny page_site
cache_peer_access site allow warned
cache_peer_access site deny all
never_direct allow warned
always_direct allow !warned
""")
        cls.addClassCleanup(cls.squid.stop)
        cls.proxy = cls.squid.url()

    def cache_log(self):
        with open(os.path.join(self.work, "cache.log"), encoding="utf-8", errors="replace") as f:
            return f.read()

    def assert_warned(self, url, source="127.0.0.1"):
        status, location, _ = through(self.proxy, url, source)
        self.assertEqual(status, 302, url)
        self.assertTrue(location.startswith(self.server.url + "web-site-control?"), location)

    def assert_through(self, url, source="127.0.0.1"):
        status, _, body = through(self.proxy, url, source)
        self.assertEqual((status, body.split(" ")[:2]), (200, ["the", "site:"]), url)

    def test_a_pass_lets_its_client_through_to_its_host_alone(self):
        pass_ = make_pass(self.key, "ip:127.0.0.1", "a.warned.test", int(time.time()) + 60)
        self.assert_warned("http://a.warned.test/page")
        # Replayed from another client and brought to another host first: refused, and said in cache.log.
        self.assert_warned("http://a.warned.test/page?blockpage_pass=" + pass_, source="127.0.0.2")
        self.assert_warned("http://b.warned.test/page?blockpage_pass=" + pass_)
        self.assert_through("http://a.warned.test/page?blockpage_pass=" + pass_)
        # The page's own resources, many at once (the helper's channels), and the page again.
        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            statuses = list(pool.map(lambda i: through(self.proxy, "http://a.warned.test/r%d.png" % i)[0],
                                     range(40)))
        self.assertEqual(statuses, [200] * 40)
        self.assert_through("http://a.warned.test/page")
        self.assert_warned("http://a.warned.test/page", source="127.0.0.2")
        self.assert_warned("http://b.warned.test/page")
        log = self.cache_log()
        self.assertIn("blockpage pass-helper: a pass was refused: other-client", log)
        self.assertIn("blockpage pass-helper: a pass was refused: other-host", log)

    def test_continue_on_the_server_sends_the_pass_back_in_the_address(self):
        url = "http://d.warned.test/page?q=1"
        status, location, _ = through(self.proxy, url)
        self.assertEqual(status, 302)
        self.assertIn("action=warn", location)
        # The warn page the browser is sent to, then its form posted to the server itself (not through Squid).
        status, _, body = through("", location)
        self.assertEqual(status, 403, body[:300])
        origin = self.server.url.rstrip("/")
        form = "feature=web-site-control&category=5:1&action=warn&url=" + urllib.parse.quote(url, safe="")
        status, _, body, head = fetch("", origin + "/.blockpage/continue", "127.0.0.1", "-H", "Origin: " + origin,
                                      "-H", "Sec-Fetch-Site: same-origin", "--data", form)
        self.assertEqual(status, 200, head)
        location = html.unescape(re.search(r'<meta http-equiv="refresh" content="0;url=([^"]+)">', body).group(1))
        self.assertTrue(location.startswith(url + "&blockpage_pass=1."), location)
        self.assertIsNone(set_cookie(head))
        self.assert_through(location)
        self.assert_through("http://d.warned.test/image.png")
        self.assert_warned("http://d.warned.test/image.png", source="127.0.0.2")
        self.assert_warned(location.replace("d.warned.test", "e.warned.test"))

    def test_a_refused_continue_is_answered_with_the_page(self):
        origin = self.server.url.rstrip("/")
        url = "http://g.warned.test/page"
        warned = "feature=web-site-control&category=5:1&action=warn&url=" + urllib.parse.quote(url, safe="")
        rows = [
            # (what, the form, its Origin, the warn page again, the address it shows)
            ("from another site", warned, "http://evil.test", True, url),
            ("from the blocked site", warned, "http://g.warned.test", True, url),
            ("a verdict that blocks", warned.replace("5:1", "6:1"), origin, False, url),
            ("a feature that blocks", warned.replace("web-site-control", "anti-malware"), origin, False, url),
            ("no warn asked", warned.replace("&action=warn", ""), origin, False, url),
            ("an address that is none", warned.replace(urllib.parse.quote(url, safe=""), "javascript%3Aalert(1)"),
             origin, False, None),
            ("a form whose verdict does not read", warned.replace("5:1", "x"), origin, False, url),
        ]
        for what, form, sent_origin, warn, shows in rows:
            with self.subTest(what):
                status, location, body, head = fetch("", origin + "/.blockpage/continue", "127.0.0.1", "-H",
                                                     "Origin: " + sent_origin, "--data", form)
                assert_page(self, status, body, head, warn, shows)
                self.assertEqual(location, "")
                self.assertNotIn("http-equiv=\"refresh\"", body)

    def test_continue_in_chromium(self):
        # Chromium reaches the server through Squid too; its site is the one behind Squid.
        url = "http://f.warned.test/"
        config = {"proxy": self.proxy, "url": url, "button": "Continue to the site", "redirect": True,
                  "warnPage": self.server.url + "web-site-control?"}
        result = subprocess.run(["node", os.environ["BLOCKPAGE_WARN_CHECK"], json.dumps(config)],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300, check=False)
        output = result.stdout.decode(errors="replace")
        self.assertEqual(result.returncode, 0, output + "\n".join(self.server.err()[-5:]))
        address = re.search(r"(?m)^address: (.*)$", output).group(1)
        # The pass in the address, replayed from another client, is refused by the helper.
        self.assert_warned(address, source="127.0.0.2")

    def test_the_client_is_warned_again_once_the_pass_expires(self):
        expiry = int(time.time()) + 3
        pass_ = make_pass(self.key, "ip:127.0.0.1", "c.warned.test", expiry)
        self.assert_through("http://c.warned.test/?blockpage_pass=" + pass_)
        self.assert_through("http://c.warned.test/next")
        # The pass's expiry, then the helper's ttl=.
        time.sleep(max(0.0, expiry + self.TTL + 1.5 - time.time()))
        self.assert_warned("http://c.warned.test/next")
        self.assert_warned("http://c.warned.test/?blockpage_pass=" + pass_)
        forged = pass_[:-1] + ("A" if pass_[-1] != "A" else "B")
        self.assert_warned("http://c.warned.test/x?blockpage_pass=" + forged)


class HelperThroughSquidGuard(HelperThroughSquid):
    """The same with squidGuard as Squid's redirector (examples/squid/warn_rewrite.conf and
    examples/squidguard/squidGuard-warn.conf, a database made here): the helper lets a client with a pass past the
    redirector, to that host alone."""

    @classmethod
    def recipe_lines(cls, substitutions):
        guard = os.path.join(cls.work, "guard")
        for folder, site in (("gambling", "warned.test"), ("malware", "malware.test")):
            os.makedirs(os.path.join(guard, "db", folder))
            with open(os.path.join(guard, "db", folder, "domains"), "w", encoding="utf-8") as f:
                f.write(site + "\n")
        os.makedirs(os.path.join(guard, "log"))
        config = os.path.join(guard, "squidGuard.conf")
        with open(config, "w", encoding="utf-8") as f:
            f.write(recipe("squidguard/squidGuard-warn.conf", {
                "/var/lib/squidguard/db": os.path.join(guard, "db"), "/var/log/squidguard": os.path.join(guard, "log"),
                "http://127.0.0.1:8080/": cls.server.url}))
        for root, folders, files in os.walk(guard):
            for name in folders + files:
                os.chmod(os.path.join(root, name), 0o777)
        return recipe("squid/warn_rewrite.conf", dict(substitutions, **{
            "/usr/bin/squidGuard": require("squidGuard"), "/etc/squidguard/squidGuard-warn.conf": config}))

    def test_the_redirector_still_blocks_what_it_blocks(self):
        status, location, _ = through(self.proxy, "http://www.malware.test/x")
        self.assertEqual(status, 302)
        self.assertTrue(location.startswith(self.server.url + "web-site-control?verdict-reason=black-list&raw-url="),
                        location)
        status, _, body = through("", location)
        self.assertEqual(status, 403)
        self.assertNotIn('action="/.blockpage/continue"', body)


class HelperThroughRedirector(HelperThroughSquid):
    """The same recipe with a redirector of the administrator's own in place of squidGuard: a script that sends
    every address on .warned.test to the warn page (Squid's url_rewrite_program protocol)."""

    @classmethod
    def recipe_lines(cls, substitutions):
        script = os.path.join(cls.work, "redirector")
        with open(script, "w", encoding="utf-8") as f:
            f.write(f"""#!/bin/sh
# An address on .warned.test goes to the warn page; any other is left as it is.
while read -r url rest; do
    host=${{url#*://}}
    host=${{host%%/*}}
    case "$host" in
    *.warned.test | warned.test) echo "OK status=302 url=\\"{cls.server.url}web-site-control?category=5:1&action=warn&verbatim-url=$url\\"" ;;
    *) echo ERR ;;
    esac
done
""")
        os.chmod(script, 0o755)
        lines = recipe("squid/warn_rewrite.conf", substitutions)
        program = re.search(r"(?m)^url_rewrite_program .*$", lines).group(0)
        return lines.replace(program, "url_rewrite_program " + script)


class InPlaceThroughSquid(unittest.TestCase):
    """Squid asking the ICAP service for .warned.test (icap_send_client_ip: the client it names is trusted), the
    service warning for category 5 (action=warn in its address, allowed by --warn); the site behind Squid is a
    local one every name goes to. curl plays the browser: the warn page, the continue form's POST under the
    blocked host, the site with the cookie, and the cookie replayed from 127.0.0.2."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="blockpage-pass-icap-")
        cls.key = os.path.join(cls.work, "pass.key")
        assert run("pass-key", "create", "--out", cls.key).returncode == 0
        cls.site = serve_site()
        cls.server = Server("--quiet", "--warn", "web-site-control:5", "--pass-key", cls.key, "--trusted-proxy",
                            "127.0.0.1", "--metrics-listen", "127.0.0.1:0", icap=("127.0.0.1:0",))
        cls.squid = Squid(cls.work, f"""acl loopback src 127.0.0.0/8
acl warned dstdomain .warned.test
icap_enable on
icap_send_client_ip on
icap_service warn reqmod_precache icap://127.0.0.1:{cls.server.icap_port}/web-site-control?category=5:1&action=warn bypass=off
adaptation_access warn allow warned
adaptation_access warn deny all
http_access allow loopback
cache_peer 127.0.0.1 parent {cls.site.server_address[1]} 0 no-query originserver name=site
cache_peer_access site allow all
never_direct allow all
""")
        cls.proxy = cls.squid.url()

    @classmethod
    def tearDownClass(cls):
        cls.squid.stop()
        status = cls.server.stop()
        cls.site.shutdown()
        shutil.rmtree(cls.work, ignore_errors=True)
        if status != 0:
            raise AssertionError("server ended with %r: %r" % (status, cls.server.err()[-20:]))

    def continue_(self, url, origin=None, source="127.0.0.1", target=None):
        host = re.match(r"https?://[^/]+", url).group(0)
        return fetch(self.proxy, host + "/.blockpage/continue", source, "-H", "Origin: " + (origin or host),
                     "-H", "Sec-Fetch-Site: same-origin", "--data-urlencode", "url=" + (target or url))

    def test_continue_gives_a_cookie_that_lets_the_client_through_to_the_host(self):
        url = "http://a.warned.test/page?q=1"
        status, _, body, _ = fetch(self.proxy, url)
        self.assertEqual(status, 403)
        self.assertIn("<html", body[:300].lower())
        status, location, _, head = self.continue_(url)
        self.assertEqual((status, location), (303, url), head)
        cookie = set_cookie(head)
        self.assertIsNotNone(cookie, head)
        self.assertRegex(cookie, r"^blockpage_pass=1\.[A-Za-z0-9_.-]+; Path=/; Max-Age=900; HttpOnly; SameSite=Lax$")
        self.assertNotIn("Domain", cookie)
        pass_cookie = cookie.split(";")[0]
        # The site and its resources with the cookie, many at once; the site gets the cookie too.
        status, _, body = through(self.proxy, url, "127.0.0.1", "-H", "Cookie: " + pass_cookie)
        self.assertEqual((status, body), (200, "the site: a.warned.test /page?q=1"))
        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            statuses = list(pool.map(lambda i: through(self.proxy, "http://a.warned.test/r%d.js" % i, "127.0.0.1",
                                                       "-H", "Cookie: " + pass_cookie)[0], range(20)))
        self.assertEqual(statuses, [200] * 20)
        # Replayed from another client, brought to another host, damaged: the warn page again.
        refusals = [
            ("another client", url, "127.0.0.2", pass_cookie),
            ("another host", "http://b.warned.test/", "127.0.0.1", pass_cookie),
            ("a subdomain", "http://x.a.warned.test/", "127.0.0.1", pass_cookie),
            ("damaged", url, "127.0.0.1", pass_cookie[:-1] + ("A" if pass_cookie[-1] != "A" else "B")),
        ]
        for what, address, source, sent in refusals:
            with self.subTest(what):
                self.assertEqual(through(self.proxy, address, source, "-H", "Cookie: " + sent)[0], 403)
        metrics = self.server.metrics_url
        self.assertGreaterEqual(metric(metrics, "blockpage_passes_total", 'result="issued"'), 1)
        self.assertGreaterEqual(metric(metrics, "blockpage_passes_total", 'result="honoured"'), 21)
        self.assertGreaterEqual(metric(metrics, "blockpage_pass_refusals_total", 'reason="other-client"'), 1)
        self.assertGreaterEqual(metric(metrics, "blockpage_pass_refusals_total", 'reason="other-host"'), 2)
        self.assertGreaterEqual(metric(metrics, "blockpage_pass_refusals_total", 'reason="forged"'), 1)
        self.assertTrue(wait_until(lambda: any("a pass was refused (other-client)" in line
                                               for line in self.server.err()), 10), self.server.err()[-5:])

    def test_a_continue_from_another_site_or_to_another_host_gets_no_pass(self):
        url = "http://c.warned.test/"
        rows = [
            ("from another site", self.continue_(url, origin="http://evil.test")),
            ("to another host", self.continue_(url, target="http://evil.test/")),
            ("to another scheme's port", self.continue_(url, target="http://c.warned.test:8080/")),
        ]
        # Each answered with the warn page again (the service's verdict still warns), no pass.
        for what, (status, location, body, head) in rows:
            with self.subTest(what):
                assert_page(self, status, body, head, warn=True, shows="http://c.warned.test/")
                self.assertEqual(location, "")


class IcapClientNaming(unittest.TestCase):
    """Whom an in-place pass is bound to, from raw ICAP: only a client a trusted ICAP client names (X-Client-IP,
    X-Client-Username). The peer itself is a proxy: a pass bound to it would let every browser behind it through
    (Squid without icap_send_client_ip), and an untrusted peer's fields name no one."""

    SERVICE = "web-site-control?category=5:1&action=warn"

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="blockpage-pass-naming-")
        cls.key = os.path.join(cls.work, "pass.key")
        assert run("pass-key", "create", "--out", cls.key).returncode == 0
        cls.server = Server("--quiet", "--warn", "web-site-control:5", "--pass-key", cls.key, "--trusted-proxy",
                            "127.0.0.1", icap=("127.0.0.1:0",))

    @classmethod
    def tearDownClass(cls):
        status = cls.server.stop()
        shutil.rmtree(cls.work, ignore_errors=True)
        if status != 0:
            raise AssertionError("server ended with %r: %r" % (status, cls.server.err()[-20:]))

    def reqmod(self, source, fields, http_head, body=None):
        """The HTTP status put in place (204: none, the request goes on) and the HTTP head."""
        client = IcapClient(self.server.icap_port, source)
        try:
            client.send(reqmod(self.SERVICE, http_head, body, extra=fields))
            status, _, head, _ = client.answer()
            if status == 100:
                status, _, head, _ = client.answer()
            return (204 if status == 204 else int(head.split(" ")[1])), head
        finally:
            client.close()

    def continue_(self, source, fields):
        body = b"url=" + urllib.parse.quote("http://a.warned.test/", safe="").encode()
        head = (b"POST http://a.warned.test/.blockpage/continue HTTP/1.1\r\nHost: a.warned.test\r\n"
                b"Origin: http://a.warned.test\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                b"Content-Length: %d\r\n\r\n" % len(body))
        chunked = b"%x\r\n%s\r\n0\r\n\r\n" % (len(body), body)
        return self.reqmod(source, fields, head, chunked)

    def visit(self, source, fields, pass_):
        head = b"GET http://a.warned.test/ HTTP/1.1\r\nHost: a.warned.test\r\nCookie: blockpage_pass=%s\r\n\r\n"
        return self.reqmod(source, fields, head % pass_.encode())[0]

    def test_a_pass_is_given_and_honoured_only_for_a_client_a_trusted_icap_client_names(self):
        named = "X-Client-IP: 10.0.0.5\r\n"
        # The continue form: (what, ICAP peer, its fields, whether a pass is given).
        rows = [
            ("a trusted ICAP client naming the client", "127.0.0.1", named, True),
            ("a trusted ICAP client naming the client and its user",
             "127.0.0.1", named + "X-Client-Username: alice\r\n", True),
            ("a trusted ICAP client naming no client", "127.0.0.1", "", False),
            ("a trusted ICAP client naming no address", "127.0.0.1", "X-Client-IP: unknown\r\n", False),
            ("an untrusted ICAP client naming the client", "127.0.0.2", named, False),
            ("an untrusted ICAP client naming a user", "127.0.0.2", named + "X-Client-Username: alice\r\n", False),
            ("an untrusted ICAP client naming no client", "127.0.0.2", "", False),
        ]
        for what, source, fields, given in rows:
            with self.subTest(what):
                status, head = self.continue_(source, fields)
                self.assertEqual(status, 303 if given else 403, head)
                self.assertEqual(set_cookie(head) is not None, given, head)
        # Passes as the server makes them, for the client and for the user; then who may bring each.
        expiry = int(time.time()) + 600
        for_client = make_pass(self.key, "ip:10.0.0.5", "a.warned.test", expiry)
        for_user = make_pass(self.key, "user:alice", "a.warned.test", expiry)
        for_peer = make_pass(self.key, "ip:127.0.0.1", "a.warned.test", expiry)
        replays = [
            ("the client's, from the client", for_client, "127.0.0.1", named, 204),
            ("the client's, from another client", for_client, "127.0.0.1", "X-Client-IP: 10.0.0.6\r\n", 403),
            ("the client's, with no client named", for_client, "127.0.0.1", "", 403),
            ("the client's, from an untrusted ICAP client naming the client", for_client, "127.0.0.2", named, 403),
            ("the user's, from the user at another address", for_user, "127.0.0.1",
             "X-Client-IP: 10.0.0.9\r\nX-Client-Username: alice\r\n", 204),
            ("the user's, from an untrusted ICAP client naming the user", for_user, "127.0.0.2",
             named + "X-Client-Username: alice\r\n", 403),
            ("one bound to the trusted ICAP client's own address, with no client named", for_peer, "127.0.0.1", "",
             403),
        ]
        for what, pass_, source, fields, status in replays:
            with self.subTest(what):
                self.assertEqual(self.visit(source, fields, pass_), status)


    def test_a_pass_covers_its_host_in_any_case_and_port_and_no_other_name_of_it(self):
        """A pass for a host, brought to the same name written otherwise (case, trailing dot, port, scheme) and to
        other names (a subdomain, its parent, another IDN form, another form of an IP literal)."""
        named = "X-Client-IP: 10.0.0.5\r\n"
        expiry = int(time.time()) + 600
        for_name = make_pass(self.key, "ip:10.0.0.5", "a.warned.test", expiry)
        for_address = make_pass(self.key, "ip:10.0.0.5", "127.0.0.1", expiry)
        for_idn = make_pass(self.key, "ip:10.0.0.5", "xn--bcher-kva.test", expiry)
        rows = [
            ("the host", for_name, "http://a.warned.test/", True),
            ("in capitals, with a trailing dot", for_name, "http://A.Warned.TEST./", True),
            ("on another port", for_name, "http://a.warned.test:8080/", True),
            ("over https (bumped)", for_name, "https://a.warned.test/", True),
            ("two trailing dots", for_name, "http://a.warned.test../", False),
            ("a subdomain", for_name, "http://www.a.warned.test/", False),
            ("the parent", for_name, "http://warned.test/", False),
            ("a longer name ending the same", for_name, "http://xa.warned.test/", False),
            ("with a user part", for_name, "http://a.warned.test@b.warned.test/", False),
            ("the IDN host in its A-label form", for_idn, "http://xn--bcher-kva.test/", True),
            ("the IDN host in capitals", for_idn, "http://XN--BCHER-KVA.test/", True),
            ("the IDN host in its U-label form (no host name: the ICAP request is refused)", for_idn,
             "http://b\u00fccher.test/", 400),
            ("the address", for_address, "http://127.0.0.1/", True),
            ("the address as one number", for_address, "http://2130706433/", False),
            ("the address in hexadecimal", for_address, "http://0x7f.0.0.1/", False),
            ("the address shortened", for_address, "http://127.1/", False),
            ("the address as IPv6", for_address, "http://[::ffff:127.0.0.1]/", False),
        ]
        for what, pass_, url, through in rows:
            with self.subTest(what):
                host = urllib.parse.urlsplit(url).netloc.rpartition("@")[2]
                head = ("GET %s HTTP/1.1\r\nHost: %s\r\nCookie: blockpage_pass=%s\r\n\r\n" % (url, host, pass_))
                service = "web-site-control?action=warn&category=5:1"
                client = IcapClient(self.server.icap_port)
                try:
                    client.send(reqmod(service, head.encode(), extra=named))
                    status = client.answer()[0]
                finally:
                    client.close()
                self.assertEqual(status, {True: 204, False: 200}.get(through, through))

class UserBoundThroughSquid(unittest.TestCase):
    """Squid with basic authentication (basic_ncsa_auth and an htpasswd file made here) naming the user to the ICAP
    service (adaptation_send_username, icap_send_client_ip), plain and base64-encoded (icap_client_username_encode):
    two users behind one address, 127.0.0.5. The pass is the user's: the warn page, Continue, the site for that user;
    the same cookie sent by the other user from the same address is still warned."""

    USERS = {"pupil7": "secret7", "\u00e9l\u00e8ve.8": "secret8"}

    def test_a_pass_is_bound_to_the_user_squid_names(self):
        work = tempfile.mkdtemp(prefix="blockpage-pass-users-")
        self.addCleanup(shutil.rmtree, work, ignore_errors=True)
        os.chmod(work, 0o755)
        passwords = os.path.join(work, "passwords")
        with open(passwords, "w", encoding="utf-8") as f:
            for user, password in self.USERS.items():
                hashed = subprocess.run([require("openssl"), "passwd", "-apr1", password], stdout=subprocess.PIPE,
                                        check=True).stdout.decode().strip()
                f.write("%s:%s\n" % (user, hashed))
        os.chmod(passwords, 0o644)
        key = os.path.join(work, "pass.key")
        self.assertEqual(run("pass-key", "create", "--out", key).returncode, 0)
        site = serve_site()
        self.addCleanup(site.shutdown)
        # Squid's directive for the client (icap_send_client_ip is its older name), icap_client_username_encode
        # and the server's --icap-user-encoding.
        for send_client_ip, encode, encoding in (("icap_send_client_ip", "off", "plain"),
                                                 ("adaptation_send_client_ip", "on", "base64")):
            with self.subTest(encode=encode):
                folder = os.path.join(work, encode)
                os.makedirs(folder)
                server = Server("--quiet", "--warn", "web-site-control:5", "--pass-key", key, "--trusted-proxy",
                                "127.0.0.1", "--icap-user-encoding", encoding, "--metrics-listen", "127.0.0.1:0",
                                icap=("127.0.0.1:0",))
                try:
                    squid = Squid(folder, f"""auth_param basic program /usr/lib/squid/basic_ncsa_auth {passwords}
auth_param basic children 2 startup=1 idle=1
auth_param basic realm blockpage-test
acl pupils proxy_auth REQUIRED
acl warned dstdomain .warned.test
icap_enable on
{send_client_ip} on
adaptation_send_username on
icap_client_username_encode {encode}
icap_service warn reqmod_precache icap://127.0.0.1:{server.icap_port}/web-site-control?category=5:1&action=warn bypass=off
adaptation_access warn allow warned
adaptation_access warn deny all
http_access deny !pupils
http_access allow pupils
cache_peer 127.0.0.1 parent {site.server_address[1]} 0 no-query originserver name=site
cache_peer_access site allow all
never_direct allow all
""")
                    try:
                        self.check_users(server, squid.url(), key)
                    finally:
                        squid.stop()
                finally:
                    self.assertEqual(server.stop(), 0, server.err()[-10:])

    def check_users(self, server, proxy, key):
        (first, first_password), (second, second_password) = self.USERS.items()
        source = "127.0.0.5"

        def as_user(user, password, url, *options):
            return fetch(proxy, url, source, "-U", user + ":" + password, *options)

        url = "http://u.warned.test/page"
        self.assertEqual(fetch(proxy, url, source)[0], 407)
        status, _, body, head = as_user(second, second_password, url)
        self.assertEqual(status, 403, head)
        self.assertIn('action="/.blockpage/continue"', body)
        status, location, _, head = as_user(second, second_password, "http://u.warned.test/.blockpage/continue",
                                            "-H", "Origin: http://u.warned.test", "--data-urlencode", "url=" + url)
        self.assertEqual((status, location), (303, url), head)
        cookie = "Cookie: " + set_cookie(head).split(";")[0]
        status, _, body, _ = as_user(second, second_password, url, "-H", cookie)
        self.assertEqual((status, body), (200, "the site: u.warned.test /page"))
        # The other user behind the same address, with the same cookie: the warn page, refused as another client.
        status, _, body, _ = as_user(first, first_password, url, "-H", cookie)
        self.assertEqual(status, 403)
        self.assertIn('action="/.blockpage/continue"', body)
        self.assertEqual(metric(server.metrics_url, "blockpage_pass_refusals_total", 'reason="other-client"'), 1)
        # A pass made here for the user's name as the user typed it, and for the address alone: the MAC covers the
        # name decoded from Squid's encoding, and a user Squid names is the client instead of the address.
        expiry = int(time.time()) + 60
        rows = [
            ("the user's own", "user:" + second, 200),
            ("the name as Squid encodes it", "user:" + base64.b64encode(second.encode()).decode(), 403),
            ("the address the users share", "ip:" + source, 403),
        ]
        for what, client, expected in rows:
            with self.subTest(what):
                made = "Cookie: blockpage_pass=" + make_pass(key, client, "v.warned.test", expiry)
                self.assertEqual(as_user(second, second_password, "http://v.warned.test/", "-H", made)[0], expected)


def htpasswd(path, users):
    """An htpasswd file of users (name to password) for basic_ncsa_auth, readable by Squid's user."""
    with open(path, "w", encoding="utf-8") as f:
        for user, password in users.items():
            hashed = subprocess.run([require("openssl"), "passwd", "-apr1", password], stdout=subprocess.PIPE,
                                    check=True).stdout.decode().strip()
            f.write("%s:%s\n" % (user, hashed))
    os.chmod(path, 0o644)


class UserBoundRedirectThroughSquid(unittest.TestCase):
    """Squid with basic authentication and the deny_info recipe with pass-helper (%un given to it), the browser
    reaching the server through Squid too (its X-Forwarded-For trusted): the server's Continue binds the pass to
    the browser's address, the helper honours it for that address and remembers it for that address and user."""

    USERS = {"pupil7": "secret7", "pupil9": "secret9"}

    def test_continue_works_behind_an_authenticated_squid(self):
        work = tempfile.mkdtemp(prefix="blockpage-pass-redirect-users-")
        self.addCleanup(shutil.rmtree, work, ignore_errors=True)
        os.chmod(work, 0o755)
        passwords = os.path.join(work, "passwords")
        htpasswd(passwords, self.USERS)
        key = os.path.join(work, "pass.key")
        self.assertEqual(run("pass-key", "create", "--out", key).returncode, 0)
        proxy_user = pwd.getpwnam("proxy") if os.geteuid() == 0 else None
        if proxy_user:
            os.chown(key, proxy_user.pw_uid, proxy_user.pw_gid)
        site = serve_site()
        self.addCleanup(site.shutdown)
        server = Server("--quiet", "--warn", "web-site-control:5", "--pass-key", key, "--trusted-proxy", "127.0.0.1")
        self.addCleanup(server.stop)
        lines = recipe("squid/warn_deny_info.conf", {"/usr/bin/blockpage": TOOL, "/etc/blockpage/pass.key": key,
                                                     ".gambling.example": ".warned.test",
                                                     "http://127.0.0.1:8080/": server.url})
        squid = Squid(work, f"""auth_param basic program /usr/lib/squid/basic_ncsa_auth {passwords}
auth_param basic children 2 startup=1 idle=1
auth_param basic realm blockpage-test
acl pupils proxy_auth REQUIRED
http_access deny !pupils
{lines}
http_access allow pupils
cache_peer 127.0.0.1 parent {site.server_address[1]} 0 no-query originserver name=site
cache_peer_access site allow warned
cache_peer_access site deny all
never_direct allow warned
always_direct allow !warned
""")
        self.addCleanup(squid.stop)
        proxy = squid.url()

        def as_user(user, source, url, *options):
            return fetch(proxy, url, source, "-U", user + ":" + self.USERS[user], *options)

        def warned(user, source, url):
            status, location, _, head = as_user(user, source, url)
            return status == 302 and location.startswith(server.url + "web-site-control?"), head

        url = "http://r.warned.test/page"
        status, location, _, head = as_user("pupil7", "127.0.0.5", url)
        self.assertEqual(status, 302, head)
        status, _, body, head = as_user("pupil7", "127.0.0.5", location)
        self.assertEqual(status, 403, head)
        self.assertIn('action="/.blockpage/continue"', body)
        origin = server.url.rstrip("/")
        form = "feature=web-site-control&category=5:1&action=warn&url=" + urllib.parse.quote(url, safe="")
        status, _, body, head = as_user("pupil7", "127.0.0.5", origin + "/.blockpage/continue", "-H",
                                        "Origin: " + origin, "--data", form)
        self.assertEqual(status, 200, head)
        passed = html.unescape(re.search(r'<meta http-equiv="refresh" content="0;url=([^"]+)">', body).group(1))
        self.assertEqual(as_user("pupil7", "127.0.0.5", passed)[:3:2], (200, "the site: r.warned.test " +
                                                                         passed[len("http://r.warned.test"):]))
        self.assertEqual(as_user("pupil7", "127.0.0.5", "http://r.warned.test/logo.png")[0], 200)
        rows = [
            # (what, user, address, the address asked for)
            ("another user from another address, with the pass", "pupil9", "127.0.0.6", passed),
            ("another user from another address", "pupil9", "127.0.0.6", url),
            ("another user at the address, without the pass", "pupil9", "127.0.0.5", "http://r.warned.test/x"),
            ("the user from another address, without the pass", "pupil7", "127.0.0.6", "http://r.warned.test/y"),
            ("the user at the address, on another host", "pupil7", "127.0.0.5", "http://s.warned.test/page"),
        ]
        for what, user, source, asked in rows:
            with self.subTest(what):
                is_warned, head = warned(user, source, asked)
                self.assertTrue(is_warned, head)


class IcapBalancer(Peer):
    """haproxy passing ICAP connections round robin to the instances (mode tcp)."""

    def __init__(self, work, ports):
        port = free_port()
        config = os.path.join(work, "haproxy.cfg")
        servers = "".join("    server s%d 127.0.0.1:%d\n" % (i, p) for i, p in enumerate(ports))
        with open(config, "w", encoding="ascii") as f:
            f.write(f"""defaults
    mode tcp
    timeout connect 2s
    timeout client 30s
    timeout server 30s
    retries 3
    option redispatch 1
frontend icap
    bind 127.0.0.1:{port}
    default_backend blockpage
backend blockpage
    balance roundrobin
{servers}""")
        super().__init__("haproxy", [require("haproxy"), "-db", "-f", config], work, port)


class ScaleOutAndRestart(unittest.TestCase):
    """Three instances with one key behind haproxy, Squid opening an ICAP connection per request (so that each goes
    to the next instance): a pass one instance gives, the others honour; an instance restarted honours the passes
    made before."""

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="blockpage-pass-scale-")
        self.key = os.path.join(self.work, "pass.key")
        assert run("pass-key", "create", "--out", self.key).returncode == 0
        self.site = serve_site()
        self.ports = [free_port() for _ in range(3)]
        self.servers = [self.instance(port) for port in self.ports]
        self.balancer = IcapBalancer(self.work, self.ports)
        self.squid = Squid(self.work, f"""acl loopback src 127.0.0.0/8
acl warned dstdomain .warned.test
icap_enable on
icap_send_client_ip on
icap_persistent_connections off
icap_service warn reqmod_precache icap://127.0.0.1:{self.balancer.port}/web-site-control?category=5:1&action=warn bypass=off
adaptation_access warn allow warned
adaptation_access warn deny all
http_access allow loopback
cache_peer 127.0.0.1 parent {self.site.server_address[1]} 0 no-query originserver name=site
cache_peer_access site allow all
never_direct allow all
""")

    def instance(self, port):
        return Server("--quiet", "--warn", "web-site-control:5", "--pass-key", self.key, "--trusted-proxy",
                      "127.0.0.1", "--metrics-listen", "127.0.0.1:0", icap=("127.0.0.1:%d" % port,))

    def tearDown(self):
        self.squid.stop()
        self.balancer.stop()
        for server in self.servers:
            server.stop()
        self.site.shutdown()
        shutil.rmtree(self.work, ignore_errors=True)

    def honoured(self):
        return [metric(server.metrics_url, "blockpage_passes_total", 'result="honoured"') for server in self.servers]

    def test_every_instance_honours_the_passes_of_the_others_and_a_restart_loses_none(self):
        url = "http://a.warned.test/"
        status, location, _, head = fetch(self.squid.url(), url.rstrip("/") + "/.blockpage/continue", "127.0.0.1",
                                          "-H", "Origin: http://a.warned.test", "--data-urlencode", "url=" + url)
        self.assertEqual((status, location), (303, url), head)
        cookie = set_cookie(head).split(";")[0]
        for i in range(6):
            self.assertEqual(through(self.squid.url(), url + "r%d" % i, "127.0.0.1", "-H", "Cookie: " + cookie)[0],
                             200)
        # Each instance honoured some: none of them made the pass but one.
        self.assertTrue(all(count >= 1 for count in self.honoured()), self.honoured())
        # Every instance restarted on its port, with the same key: the pass made before is still good.
        for i, port in enumerate(self.ports):
            self.assertEqual(self.servers[i].stop(), 0)
            self.servers[i] = self.instance(port)
        for i in range(6):
            self.assertEqual(through(self.squid.url(), url + "s%d" % i, "127.0.0.1", "-H", "Cookie: " + cookie)[0],
                             200)
        self.assertEqual(through(self.squid.url(), url, "127.0.0.2", "-H", "Cookie: " + cookie)[0], 403)
        self.assertTrue(all(count >= 1 for count in self.honoured()), self.honoured())


class ChromiumThroughSquid(unittest.TestCase):
    """Chromium through Squid with ICAP to a local nginx site: the warn page, a click on Continue, the site with its
    image and script; the cookie replayed from 127.0.0.2 with curl is still warned, and after the pass's lifetime
    (--pass-lifetime 60) the first client is warned again."""

    def test_continue_in_chromium(self):
        work = tempfile.mkdtemp(prefix="blockpage-pass-chromium-")
        self.addCleanup(shutil.rmtree, work, ignore_errors=True)
        os.chmod(work, 0o755)  # Squid's and nginx's users reach their folders in it
        key = os.path.join(work, "pass.key")
        self.assertEqual(run("pass-key", "create", "--out", key).returncode, 0)
        site = Nginx(os.path.join(work, "nginx"))
        self.addCleanup(site.stop)
        server = Server("--quiet", "--warn", "web-site-control:5", "--pass-key", key, "--pass-lifetime", "60",
                        "--trusted-proxy", "127.0.0.1", icap=("127.0.0.1:0",))
        self.addCleanup(server.stop)
        squid_work = os.path.join(work, "squid")
        os.makedirs(squid_work)
        squid = Squid(squid_work, f"""acl loopback src 127.0.0.0/8
acl warned dstdomain .warned.test
icap_enable on
icap_send_client_ip on
icap_service warn reqmod_precache icap://127.0.0.1:{server.icap_port}/web-site-control?category=5:1&action=warn bypass=off
adaptation_access warn allow warned
adaptation_access warn deny all
http_access allow loopback
cache_peer 127.0.0.1 parent {site.port} 0 no-query originserver name=site
cache_peer_access site allow all
never_direct allow all
""")
        self.addCleanup(squid.stop)
        url = "http://www.warned.test/"
        config = {"proxy": squid.url(), "url": url, "button": "Continue to the site"}
        result = subprocess.run(["node", os.environ["BLOCKPAGE_WARN_CHECK"], json.dumps(config)],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300, check=False)
        output = result.stdout.decode(errors="replace")
        self.assertEqual(result.returncode, 0, output + "\n".join(server.err()[-5:]))
        issued = time.time()
        cookie = json.loads(re.search(r"(?m)^cookie: (.*)$", output).group(1))
        self.assertEqual((cookie["domain"], cookie["path"], cookie["httpOnly"], cookie["sameSite"], cookie["secure"]),
                         ("www.warned.test", "/", True, "Lax", False))
        sent = "Cookie: blockpage_pass=" + cookie["value"]
        self.assertEqual(through(squid.url(), url, "127.0.0.1", "-H", sent)[0], 200)
        self.assertEqual(through(squid.url(), url, "127.0.0.2", "-H", sent)[0], 403)
        time.sleep(max(0.0, issued + 61 - time.time()))
        self.assertEqual(through(squid.url(), url, "127.0.0.1", "-H", sent)[0], 403)
        self.assertTrue(wait_until(lambda: any("a pass was refused (expired)" in line for line in server.err()), 10),
                        server.err()[-5:])


if __name__ == "__main__":
    unittest.main(verbosity=2)

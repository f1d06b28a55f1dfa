"""Warn pages' passes from outside: the key that pass-key create makes and serve's checks of it and of --warn;
Squid's external ACL helper (pass-helper) in a deny_info redirect set-up, with curl through a real Squid.

Passes are made here by a second implementation of their form (pass_token.h), so that the form itself is checked.
"""
import base64
import concurrent.futures
import hashlib
import hmac
import http.server
import os
import pwd
import re
import shutil
import stat
import subprocess
import tempfile
import threading
import time
import unittest

from peer_harness import Squid, require
from server_harness import TOOL, Server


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


def serve_site():
    """The site behind the proxy: every path a small page naming it."""

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):  # noqa: N802
            body = ("the site: %s %s" % (self.headers.get("Host"), self.path)).encode()
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def through(proxy, url, source="127.0.0.1"):
    """(status, Location, body) of url fetched by curl through proxy from the source address."""
    result = subprocess.run([require("curl"), "-s", "-o", "-", "-w", "\n%{http_code} %{redirect_url}",
                             "--interface", source, "-x", proxy, url], stdout=subprocess.PIPE, timeout=60,
                            check=False)
    body, _, tail = result.stdout.decode(errors="replace").rpartition("\n")
    status, _, location = tail.partition(" ")
    return int(status), location, body


def run(*args):
    return subprocess.run([TOOL] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60,
                          check=False)


class PassKeyCommand(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="blockpage-passes-")
        self.key = os.path.join(self.work, "pass.key")

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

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


class HelperThroughSquid(unittest.TestCase):
    """Squid with pass-helper as an external ACL: .warned.test is redirected (deny_info) to serve unless the helper
    lets the client through; the site behind it is a local one every name goes to (an origin-server peer)."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="blockpage-pass-helper-")
        cls.key = os.path.join(cls.work, "pass.key")
        assert run("pass-key", "create", "--out", cls.key).returncode == 0
        # Squid's helpers run as its user, who must own the key alone.
        proxy = pwd.getpwnam("proxy") if os.geteuid() == 0 else None
        if proxy:
            os.chown(cls.key, proxy.pw_uid, proxy.pw_gid)
        cls.site = serve_site()
        cls.server = Server("--quiet")
        redirect = cls.server.url + "web-site-control?category=5:1&url=%u"
        cls.squid = Squid(cls.work, f"""acl loopback src 127.0.0.0/8
external_acl_type blockpage_pass ttl=1 negative_ttl=0 children-max=2 children-startup=1 concurrency=20 \
  %>a %un %>rd %>ru {TOOL} pass-helper --pass-key {cls.key} --pass-lifetime 60
acl passed external blockpage_pass
acl warned dstdomain .warned.test
http_access deny warned !passed
deny_info 302:{redirect} passed
http_access allow loopback
cache_peer 127.0.0.1 parent {cls.site.server_address[1]} 0 no-query originserver name=site
cache_peer_access site allow all
never_direct allow all
""")
        cls.proxy = cls.squid.url()

    @classmethod
    def tearDownClass(cls):
        cls.squid.stop()
        cls.server.stop()
        cls.site.shutdown()
        shutil.rmtree(cls.work, ignore_errors=True)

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

    def test_the_client_is_warned_again_once_the_pass_expires(self):
        pass_ = make_pass(self.key, "ip:127.0.0.1", "c.warned.test", int(time.time()) + 3)
        self.assert_through("http://c.warned.test/?blockpage_pass=" + pass_)
        self.assert_through("http://c.warned.test/next")
        # The pass's expiry, then the helper's ttl=1.
        time.sleep(5)
        self.assert_warned("http://c.warned.test/next")
        self.assert_warned("http://c.warned.test/?blockpage_pass=" + pass_)
        forged = pass_[:-1] + ("A" if pass_[-1] != "A" else "B")
        self.assert_warned("http://c.warned.test/x?blockpage_pass=" + forged)


if __name__ == "__main__":
    unittest.main(verbosity=2)

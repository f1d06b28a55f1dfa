"""The ICAP recipes: a Squid started here asks blockpage serve's ICAP service (icap_service ... reqmod_precache,
adaptation_access for the denied ACL) and puts its answer in place of the denied request: curl and Chromium get
the page with no redirect (the address bar keeps the blocked address) and the 1x1 GIF for a blocked image, over
plain HTTP and over HTTPS that a second Squid bumps with a CA of its own made here; and c-icap-client (Debian's c-icap) as a second, independent client, for OPTIONS and REQMOD. A Squid that asks its users
to log in (basic authentication, a helper of the test's own) and sends the client and user to the ICAP service
(adaptation_send_client_ip, adaptation_send_username, with and without icap_client_username_encode): the server's
log names them, not Squid.

Environment as for server_harness, plus BLOCKPAGE_PEER_CHECK (tests/browser/peer_check.mjs).
"""
import json
import os
import shutil
import subprocess
import tempfile
import unittest

from peer_harness import Squid, require, run_browser, serve_site
from server_harness import Server, curl, verdict_text, scratch_folder, wait_until

PEER_CHECK = os.environ["BLOCKPAGE_PEER_CHECK"]
DENIED = "http://www.denied.test/login/%41?next=<script>alert(1)</script>&q=\"x\"&r='y'&p=%3Cb%3E&u=\u00e9"


class ThroughIcap(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="blockpage-icap-peers-")
        cls.server = Server("--quiet", icap=("127.0.0.1:0",))
        icap = f"""icap_enable on
icap_service blockpage reqmod_precache icap://127.0.0.1:{cls.server.icap_port}/web-site-control?verdict-reason=black-list bypass=off
acl CONNECT method CONNECT
adaptation_access blockpage deny CONNECT
adaptation_access blockpage allow denied
adaptation_access blockpage deny all"""
        cls.squid = cls.bumping = None
        os.chmod(cls.work, 0o755)  # Squid started as root works as its own user, in folders below this one
        try:
            os.makedirs(os.path.join(cls.work, "plain"))
            cls.squid = Squid(os.path.join(cls.work, "plain"), icap)
            # HTTPS bumped with a CA of Squid's own, made here: the request inside the tunnel is adapted as a
            # plain one is.
            bump = os.path.join(cls.work, "bump")
            os.makedirs(bump)
            cls.ca = os.path.join(bump, "ca.pem")
            subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                            "/CN=blockpage test bumping CA", "-addext", "basicConstraints=critical,CA:true",
                            "-addext", "keyUsage=critical,keyCertSign,cRLSign", "-keyout", cls.ca, "-out", cls.ca],
                           check=True, capture_output=True)
            certificates = os.path.join(bump, "certificates")
            certgen = "/usr/lib/squid/security_file_certgen"
            subprocess.run([certgen, "-c", "-s", certificates, "-M", "4MB"], check=True, capture_output=True)
            for root, dirs, files in os.walk(bump):
                for name in dirs + files:
                    os.chmod(os.path.join(root, name), 0o777)
            cls.bumping = Squid(bump, icap + f"""
sslcrtd_program {certgen} -s {certificates} -M 4MB
sslcrtd_children 2 startup=1 idle=1
ssl_bump bump all
sslproxy_cert_error allow all""", http_port_options=f"ssl-bump tls-cert={cls.ca} generate-host-certificates=on "
                                                    "dynamic_cert_mem_cache_size=4MB")
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        for squid in (cls.squid, cls.bumping):
            if squid:
                squid.stop()
        status = cls.server.stop()
        shutil.rmtree(cls.work, ignore_errors=True)
        if status != 0:
            raise AssertionError("server ended with %r: %r" % (status, cls.server.err()))

    def test_curl_through_squid_gets_the_page_in_place(self):
        replies = curl(DENIED, "-x", self.squid.url(), "--globoff")
        self.assertEqual(len(replies), 1)
        reply = replies[0]
        self.assertEqual(reply.status, 403, reply.text()[:300])
        self.assertIsNone(reply.header("location"))
        self.assertIn(verdict_text(DENIED), reply.text())
        self.assertNotIn("<script>alert", reply.text())
        image = curl("http://www.denied.test/banner.png", "-x", self.squid.url())[0]
        self.assertEqual((image.status, image.header("content-type"), len(image.body)), (200, "image/gif", 43))
        document = json.loads(curl(DENIED, "-x", self.squid.url(), "--globoff", "-H", "Accept: application/json")[0]
                              .body)
        self.assertEqual(document["url"], DENIED)
        # What is not denied passes on untouched (no ICAP request for it).
        site = serve_site("<p>allowed</p>")
        try:
            allowed = curl("http://127.0.0.1:%d/" % site.server_address[1], "-x", self.squid.url())[0]
            self.assertEqual((allowed.status, allowed.body), (200, b"<p>allowed</p>"))
        finally:
            site.shutdown()
            site.server_close()

    def test_bumped_https_gets_the_page_in_place(self):
        address = "https://www.denied.test/secure/%41?q=<x>&r=\"y\""
        reply = curl(address, "-x", self.bumping.url(), "--cacert", self.ca, "--globoff")[-1]
        self.assertEqual(reply.status, 403, self.bumping.output())
        self.assertIn(verdict_text(address), reply.text())
        image = curl("https://www.denied.test/pixel.gif", "-x", self.bumping.url(), "--cacert", self.ca)[-1]
        self.assertEqual((image.status, image.header("content-type"), len(image.body)), (200, "image/gif", 43))
        sent = "https://www.denied.test/secure/%41?q=%3Cx%3E"
        status, output = run_browser(PEER_CHECK, {"proxy": self.bumping.url(), "ignoreHttpsErrors": True, "cases": [
            {"url": sent, "status": 403, "redirected": False, "shows": [sent]}]})
        self.assertEqual(status, 0, output)
        print(output.strip())

    def test_chromium_through_squid_keeps_the_blocked_address(self):
        sent = "http://www.denied.test/login/%41?next=%3Cscript%3Ealert(1)%3C/script%3E&q=%22x%22&r=%27y%27&p=%3Cb%3E&u=%C3%A9"
        site = serve_site('<!DOCTYPE html><html><body><img src="http://www.denied.test/banner.png" '
                          'style="width:60px;height:60px"></body></html>')
        try:
            status, output = run_browser(PEER_CHECK, {"proxy": self.squid.url(), "cases": [
                {"url": sent, "status": 403, "redirected": False, "shows": [sent]},
                {"url": "http://www.denied.test/banner.png",
                 "image": "http://127.0.0.1:%d/" % site.server_address[1]}]})
        finally:
            site.shutdown()
            site.server_close()
        self.assertEqual(status, 0, output)
        print(output.strip())

    def test_c_icap_client(self):
        client = require("c-icap-client")
        port = str(self.server.icap_port)
        options = subprocess.run([client, "-i", "127.0.0.1", "-p", port, "-s", "web-site-control", "-v"],
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=30, check=False)
        text = options.stdout.decode("utf-8", "replace")
        self.assertEqual(options.returncode, 0, text)
        self.assertIn("ICAP/1.0 200 OK", text)
        self.assertIn("Methods: REQMOD", text)
        self.assertIn("ISTag:", text)
        out = os.path.join(self.work, "c-icap-page.html")
        reqmod = subprocess.run([client, "-i", "127.0.0.1", "-p", port, "-s", "web-site-control", "-req",
                                 "http://www.denied.test/c-icap?x=1", "-o", out, "-v"],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=30, check=False)
        text = reqmod.stdout.decode("utf-8", "replace")
        self.assertEqual(reqmod.returncode, 0, text)
        self.assertRegex(text, r"HTTP/1\.[01] 403 Forbidden")
        with open(out, encoding="utf-8") as f:
            self.assertIn(verdict_text("http://www.denied.test/c-icap?x=1"), f.read())
        unknown = subprocess.run([client, "-i", "127.0.0.1", "-p", port, "-s", "no-such-service", "-v"],
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=30, check=False)
        self.assertIn("404", unknown.stdout.decode("utf-8", "replace"))


class IdentityThroughSquid(unittest.TestCase):
    """The client and user a logged-in browser has at Squid, in the server's log, through ICAP."""

    def setUp(self):
        self.work = scratch_folder(self, "blockpage-icap-identity-")
        os.chmod(self.work, 0o755)

    def test_the_log_names_the_client_and_user_squid_names(self):
        # Squid's basic authentication helper: a line "user password" (URL-escaped) in, OK or ERR out.
        helper = os.path.join(self.work, "auth-helper")
        with open(helper, "w", encoding="utf-8") as f:
            f.write('#!/bin/sh\nwhile read -r user password; do\n'
                    '  if [ "$password" = "secret" ]; then echo OK; else echo ERR; fi\ndone\n')
        os.chmod(helper, 0o755)
        rows = (
            # Squid's directive for the client's address (icap_send_client_ip is its older name),
            # icap_client_username_encode, --icap-user-encoding, the user logging in
            ("icap_send_client_ip", "off", "plain", "pupil7"),
            ("adaptation_send_client_ip", "on", "base64", "\u00e9l\u00e8ve.8"),
        )
        for send_client_ip, encode, encoding, user in rows:
            with self.subTest(encode=encode):
                folder = os.path.join(self.work, encode)
                os.makedirs(folder)
                with Server("--trusted-proxy", "127.0.0.1/32", "--log-format", "json", "--icap-user-encoding",
                            encoding, icap=("127.0.0.1:0",)) as server:
                    squid = Squid(folder, f"""auth_param basic program {helper}
auth_param basic children 1 startup=1 idle=1
auth_param basic realm blockpage-test
acl pupils proxy_auth REQUIRED
icap_enable on
{send_client_ip} on
adaptation_send_username on
icap_client_username_encode {encode}
icap_service blockpage reqmod_precache icap://127.0.0.1:{server.icap_port}/web-site-control?verdict-reason=black-list bypass=off
adaptation_access blockpage allow denied
adaptation_access blockpage deny all
http_access deny !pupils
http_access allow pupils""")
                    try:
                        self.check_logged(server, squid, user)
                    finally:
                        squid.stop()
                    self.assertEqual(server.stop(), 0, server.err())

    def check_logged(self, server, squid, user):
        url = "http://www.denied.test/pupil?x=1"
        # From 127.0.0.5, so that the client Squid names is not Squid's own address.
        refused = curl(url, "-x", squid.url(), "--interface", "127.0.0.5")[0]
        self.assertEqual(refused.status, 407)
        reply = curl(url, "-x", squid.url(), "--interface", "127.0.0.5", "-U", user + ":secret")[0]
        self.assertEqual(reply.status, 403, squid.output())
        self.assertIn(verdict_text(url), reply.text())
        self.assertTrue(wait_until(lambda: server.log(), 5))
        record = json.loads(server.log()[-1])
        self.assertEqual((record["client"], record["user"], record["host"], record["target"]),
                         ("127.0.0.5", user, "www.denied.test", url))
        self.assertNotIn("port", record)


if __name__ == "__main__":
    unittest.main(verbosity=2)

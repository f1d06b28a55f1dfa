"""blockpage serve behind real peers: a Squid started here on loopback with a configuration of its own, whose
deny_info redirects a denied domain to the server (fetched through the proxy by curl and by Chromium), and a
site on another local port whose page embeds resources from a sinkholed host (Chromium, tests/browser).

Environment as for server_harness, plus BLOCKPAGE_BROWSER_CHECK (tests/browser/server_check.mjs).
"""
import json
import os
import shutil
import subprocess
import tempfile
import unittest
import urllib.parse

from peer_harness import Squid, serve_site, squid_guard
from server_harness import Server, curl, html_escape, verdict_text

BROWSER_CHECK = os.environ["BLOCKPAGE_BROWSER_CHECK"]
# An address full of markup, quotes, entities and percent-encoding, as a user might be sent to it.
DENIED = "http://www.denied.test/login?next=<script>alert(1)</script>&q=\"x\"&r='y'&e=&amp;&p=%3Cb%3E&t=%URLTOREPORT%&s=a+b"


def squid(work, redirect, rewriter=None):
    """Squid denying .denied.test with deny_info redirect, and with a url_rewrite_program when given one."""
    rewrite = "url_rewrite_program %s\nurl_rewrite_children 1 startup=1\n" % rewriter if rewriter else ""
    return Squid(work, "deny_info 302:%s denied\nhttp_access deny denied\n%s" % (redirect, rewrite))


class ThroughPeers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="blockpage-squid-")
        cls.server = Server("--quiet")
        cls.sinkhole = Server("--quiet", "--sinkhole", "web-site-control")
        rewriter = squid_guard(os.path.join(cls.work, "guard"), cls.server.url + "web-site-control?raw-url=%u")
        cls.squid = squid(cls.work, cls.server.url + "anti-phishing?html-quoted-url=%u&detect-source=heuristic",
                          rewriter)

    @classmethod
    def tearDownClass(cls):
        cls.squid.stop()
        for server in (cls.server, cls.sinkhole):
            status = server.stop()
            if status != 0:
                raise AssertionError("server ended with %r: %r" % (status, server.err()))
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_curl_through_squid_shows_exactly_the_denied_address(self):
        reply = curl(DENIED, "-x", self.squid.url(), "-L", "--globoff")[-1]
        self.assertEqual(reply.status, 403)
        page = reply.text()
        self.assertIn(verdict_text(DENIED), page)
        self.assertNotIn(verdict_text(html_escape(DENIED)), page)  # never double-escaped
        self.assertNotIn("<script>alert", page)  # never raw
        document = json.loads(curl(DENIED, "-x", self.squid.url(), "-L", "--globoff", "-H",
                                   "Accept: application/json")[-1].body)
        self.assertEqual(document["url"], DENIED)

    def test_curl_through_squid_guard_shows_the_address_it_hands_over(self):
        # squidGuard hands the address over unencoded and with its percent-escapes decoded: raw-url= takes it
        # whole, '&' and all; the page shows it escaped once. (A double quote does not survive the quoted
        # answer squidGuard gives Squid, so the address has none.)
        guarded = "http://www.guarded.test/path?a=<b>&e='f'&g=1&h=$Action"
        reply = curl(guarded, "-x", self.squid.url(), "-L", "--globoff")[-1]
        self.assertEqual(reply.status, 403)
        self.assertIn(verdict_text(guarded), reply.text())
        self.assertNotIn("<b>", reply.text())

    def test_chromium_on_a_sinkholed_site_and_through_squid(self):
        # The sinkholed host names resolve to the server, as a DNS sinkhole makes them (Chromium's resolver
        # rules stand in for the DNS server).
        sink = "http://ads.sinkholed.test:%d/" % self.sinkhole.port
        page = f"""<!DOCTYPE html><html><head><meta charset="utf-8">
<link rel="stylesheet" href="{sink}ads/style.css">
<script src="{sink}ads/tracker.js"></script></head>
<body style="color: rgb(0, 0, 0)">
<div id="image-box" style="width:60px;height:60px;background:#ff00ff">
<img id="blocked-image" src="{sink}ads/banner.png" style="width:60px;height:60px;display:block"></div>
<iframe src="{sink}ads/frame?id=%3C7%3E" width="600" height="400"></iframe>
</body></html>"""
        site = serve_site(page)
        try:
            config = {
                "site": "http://127.0.0.1:%d/" % site.server_address[1],
                "frameUrl": sink + "ads/frame?id=%3C7%3E",
                "topUrl": sink + "landing?from=<i>",
                "topShown": sink + "landing?from=%3Ci%3E",
                "proxy": self.squid.url(),
                "denied": DENIED,
                "resolverRules": "MAP *.sinkholed.test 127.0.0.1",
            }
            result = subprocess.run(["node", BROWSER_CHECK, json.dumps(config)], stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT, timeout=240, check=False)
            self.assertEqual(result.returncode, 0, result.stdout.decode(errors="replace"))
            print(result.stdout.decode(errors="replace").strip())
        finally:
            site.shutdown()


if __name__ == "__main__":
    unittest.main(verbosity=2)

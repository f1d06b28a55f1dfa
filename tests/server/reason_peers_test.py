"""The reason a page names, from the real filters that name it: e2guardian's REASON and FILTERGROUP (both delimiter
forms, a filter group of its own name), squidGuard's %s and %t as Squid's url_rewrite_program (group= and list=),
and Squid asking the ICAP service with adaptation_meta's X-Blockpage-Rule, -List and -Group (read from a trusted
Squid only). Each line shows where the filter named it and only then, escaped; every page shows a reference id of
its own, the one in the access log line of that answer. Chromium sees the lines through e2guardian and Squid, and
axe-core finds nothing to fault in the part, in every language of the samples.

Environment as for server_harness, plus BLOCKPAGE_PEER_CHECK (tests/browser/peer_check.mjs).
"""
import html
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from peer_harness import E2guardian, Squid, require, run_browser, squid_guard
from server_harness import Server, curl, get, page_reference, wait_until

PEER_CHECK = os.environ["BLOCKPAGE_PEER_CHECK"]
AXE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "browser", "axe.mjs")

LINE = re.compile(r"<dt>([^<]*)</dt><dd><bdi>(.*?)</bdi></dd>")


def reason_lines(page):
    """The reason part's lines but the reference's: [(label, value as shown)]."""
    return [(label, html.unescape(value)) for label, value in LINE.findall(page)]


class Reasons(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="blockpage-reason-")
        os.chmod(cls.work, 0o755)  # Squid started as root works as its own user, in folders below this one
        cls.server = Server("--log-format", "json", "--trusted-proxy", "127.0.0.1/32", icap=("127.0.0.1:0",))
        # The same without --trusted-proxy: an ICAP client it does not trust names no reason.
        cls.untrusting = Server("--quiet", icap=("127.0.0.1:0",))
        cls.peers = []

    @classmethod
    def tearDownClass(cls):
        for peer in cls.peers:
            peer.stop()
        statuses = [cls.server.stop(), cls.untrusting.stop()]
        shutil.rmtree(cls.work, ignore_errors=True)
        if statuses != [0, 0]:
            raise AssertionError("a server ended with %r: %r" % (statuses, cls.server.err() + cls.untrusting.err()))

    def peer(self, kind, name, *args, **options):
        folder = os.path.join(self.work, name)
        os.makedirs(folder)
        peer = kind(folder, *args, **options)
        self.peers.append(peer)
        return peer

    def page(self, url, proxy, *options):
        """The page at the end of url's redirects through proxy; its reason lines and reference, checked against
        the access log line with that reference."""
        reply = curl(url, "-x", proxy, "-L", "--globoff", *options)[-1]
        self.assertEqual(reply.status, 403, reply.text()[:300])
        page = reply.text()
        reference = page_reference(page)
        self.assertIsNotNone(reference, page)
        self.assertEqual(page.count(reference), 1)
        return reason_lines(page), reference

    def logged(self, reference):
        records = lambda: [json.loads(line) for line in self.server.log() if reference in line]  # noqa: E731
        self.assertTrue(wait_until(lambda: records(), 5), "no access log line with %s" % reference)
        (record,) = records()
        self.assertEqual((record["status"], record["kind"], record["reference"]), (403, "page", reference))
        return record

    def test_e2guardian_names_its_reason_and_filter_group_in_both_forms(self):
        sites = {"Gambling": ["gambling.test"]}
        rows = (
            # delimiters, filter group, blocked address; the lines the page shows
            (True, "staff room", "http://www.gambling.test/a?b=<c>",
             [("Rule", "Blocked site: gambling.test"), ("Filter group", "staff room")]),
            (False, "pupils<5>", "http://gambling.test/",
             [("Regel", "Blocked site: gambling.test"), ("Filtergruppe", "pupils<5>")]),
        )
        references = set()
        for nonstandard, group, url, lines in rows:
            with self.subTest(nonstandard=nonstandard):
                address = self.server.url + "web-site-control" + ("" if nonstandard else "?lang=de")
                folder = "e2guardian-" + ("nonstandard" if nonstandard else "standard")  # e2guardian lowercases paths
                peer = self.peer(E2guardian, folder, address, sites, nonstandard=nonstandard, group=group)
                shown, reference = self.page(url, peer.url())
                self.assertEqual(shown, lines)
                self.assertIn("FILTERGROUP", self.logged(reference)["target"])
                references.add(reference)
        self.assertEqual(len(references), 2)

    def test_squidguard_names_its_source_and_destination_classes(self):
        rewriter = squid_guard(os.path.join(self.work, "guard"),
                               self.server.url + "web-site-control?group=%s&list=%t&raw-url=%u",
                               source=("pupils", "127.0.0.5"))
        squid = self.peer(Squid, "squidguard", f"""url_rewrite_program {rewriter}
url_rewrite_children 1 startup=1
acl loopback src 127.0.0.0/8
http_access allow loopback""")
        for client, lines in (("127.0.0.5", [("List", "guarded"), ("Filter group", "pupils")]),
                              ("127.0.0.1", [("List", "guarded"), ("Filter group", "default")])):
            with self.subTest(client=client):
                shown, reference = self.page("http://www.guarded.test/x?y=<z>", squid.url(), "--interface", client)
                self.assertEqual(shown, lines)
                self.assertIn("list=guarded", self.logged(reference)["target"])

    def test_squid_names_rule_list_and_group_over_icap_to_a_server_that_trusts_it(self):
        def squid(name, server):
            return self.peer(Squid, name, f"""icap_enable on
icap_service blockpage reqmod_precache icap://127.0.0.1:{server.icap_port}/web-site-control bypass=off
adaptation_send_client_ip on
adaptation_access blockpage allow denied
adaptation_access blockpage deny all
acl loopback src 127.0.0.0/8
acl pupils src 127.0.0.5
adaptation_meta X-Blockpage-Rule "dstdomain .denied.test" denied
adaptation_meta X-Blockpage-List "<b>denied</b> & more" denied
adaptation_meta X-Blockpage-Group "pupils" pupils
http_access allow loopback""")

        trusted, untrusted = squid("icap-trusted", self.server), squid("icap-untrusted", self.untrusting)
        rule, listed = ("Rule", "dstdomain .denied.test"), ("List", "<b>denied</b> & more")
        rows = (
            (trusted, "127.0.0.5", [rule, listed, ("Filter group", "pupils")]),
            (trusted, "127.0.0.1", [rule, listed]),
            (untrusted, "127.0.0.5", []),
        )
        for peer, client, lines in rows:
            with self.subTest(trusted=peer is trusted, client=client):
                shown, reference = self.page("http://www.denied.test/p?q=<r>", peer.url(), "--interface", client)
                self.assertEqual(shown, lines)
                if peer is trusted:
                    self.assertEqual(self.logged(reference)["client"], client)

    def test_chromium_sees_the_lines_through_e2guardian_and_squid(self):
        peer = self.peer(E2guardian, "e2guardian-chromium", self.server.url + "web-site-control",
                         {"Gambling": ["gambling.test"]}, group="staff room")
        squid = self.peer(Squid, "icap-chromium", f"""icap_enable on
icap_service blockpage reqmod_precache icap://127.0.0.1:{self.server.icap_port}/web-site-control bypass=off
adaptation_access blockpage allow denied
adaptation_access blockpage deny all
adaptation_meta X-Blockpage-List "<b>denied</b> & more" denied""")
        for proxy, url, redirected, shows, texts in (
                (peer.url(), "http://gambling.test/", True, ["Blocked site: gambling.test", "staff room"],
                 ["Filter group"]),
                (squid.url(), "http://www.denied.test/", False, ["<b>denied</b> & more"], ["List", "Reference"])):
            with self.subTest(proxy=proxy):
                status, output = run_browser(PEER_CHECK, {"proxy": proxy, "cases": [
                    {"url": url, "status": 403, "redirected": redirected, "shows": shows, "texts": texts}]})
                self.assertEqual(status, 0, output)

    def test_axe_finds_nothing_to_fault_in_the_part_in_any_language(self):
        folder = os.path.join(self.work, "axe")
        os.makedirs(folder)
        links = []
        for language in ("ar", "de", "en", "he", "ja"):
            for feature in ("web-site-control", "anti-phishing"):
                name = "%s-%s.html" % (feature, language)
                page = get(self.server.url + feature + "?url=http://a.test/&rule=%3Cb%3Er%3C%2Fb%3E&list=l&group=g"
                           "&lang=" + language)
                self.assertEqual(page.status, 403)
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(page.body)
                links.append('<li><a href="%s">%s</a></li>' % (name, name))
        with open(os.path.join(folder, "index.html"), "w", encoding="utf-8") as f:
            f.write('<!DOCTYPE html><html lang="en"><head><meta charset="utf-8"><title>Pages</title>'
                    '<style>a{display:inline-block;padding:.5rem 0}</style></head>'
                    '<body><main><h1>Pages</h1><ul>%s</ul></main></body></html>' % "".join(links))
        done = subprocess.run([require("node"), AXE, folder], capture_output=True, text=True, timeout=240)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)

"""The e2guardian recipe: e2guardian 5 (Debian's) started here with a banned site list of two categories and an
unknown one, its blocked-page redirect (reportinglevel 2, accessdeniedaddress) at blockpage serve, in both of its
delimiter forms; curl and Chromium through it see the page with exactly the address they asked for and the
categories named.

Environment as for server_harness, plus BLOCKPAGE_PEER_CHECK (tests/browser/peer_check.mjs).
"""
import json
import os
import shutil
import tempfile
import unittest

from peer_harness import E2guardian, run_browser
from server_harness import Server, curl, verdict_text, wait_until

PEER_CHECK = os.environ["BLOCKPAGE_PEER_CHECK"]
# Markup, quotes, an escape of the address's own, non-ASCII: curl sends these bytes as they are.
ADDRESS = "http://www.gambling.test/login/%41?next=<script>alert(1)</script>&q=\"x\"&r='y'&p=%3Cb%3E&u=\u00e9&t=%URLTOREPORT%"
CATEGORIES = {"Gambling": ["gambling.test"], "ONLINE  games": ["games.test"], "Casino": ["casino.test"]}


class ThroughE2guardian(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="blockpage-e2guardian-")
        cls.server = Server("--quiet")
        os.makedirs(os.path.join(cls.work, "nonstandard"))
        os.makedirs(os.path.join(cls.work, "standard"))
        # The default delimiters ("DENIEDURL==...::IP==..."), and the standard ones after a parameter of ours.
        cls.nonstandard = cls.standard = None
        try:
            cls.nonstandard = E2guardian(os.path.join(cls.work, "nonstandard"), cls.server.url + "web-site-control",
                                         CATEGORIES)
            cls.standard = E2guardian(os.path.join(cls.work, "standard"),
                                      cls.server.url + "web-site-control?lang=de", CATEGORIES, nonstandard=False)
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        for peer in (cls.nonstandard, cls.standard):
            if peer:
                peer.stop()
        status = cls.server.stop()
        shutil.rmtree(cls.work, ignore_errors=True)
        if status != 0:
            raise AssertionError("server ended with %r: %r" % (status, cls.server.err()))

    def fetch(self, peer, address, *options):
        replies = curl(address, "-x", peer.url(), "-L", "--globoff", *options)
        self.assertGreaterEqual(len(replies), 2, "e2guardian did not redirect: %r" % peer.output())
        self.assertEqual(replies[0].status, 302)
        return replies[-1]

    def test_both_forms_show_exactly_the_address_and_name_the_category(self):
        for peer, language, category in ((self.nonstandard, "en", "Gambling (from the category database)"),
                                         (self.standard, "de", "Glücksspiel")):
            with self.subTest(form=peer.log_path):
                reply = self.fetch(peer, ADDRESS)
                self.assertEqual(reply.status, 403)
                self.assertEqual(reply.header("content-language"), language)
                page = reply.text()
                self.assertIn(verdict_text(ADDRESS), page)
                self.assertNotIn("<script>alert", page)
                self.assertIn(category, page)
                document = json.loads(self.fetch(peer, ADDRESS, "-H", "Accept: application/json").body)
                self.assertEqual(document["url"], ADDRESS)
                self.assertEqual(document["reason"], "category")

    def test_category_names_match_without_case_or_blanks(self):
        # "ONLINE  games" is the English "Online games".
        reply = self.fetch(self.nonstandard, "http://games.test/play")
        self.assertEqual(reply.status, 403)
        self.assertIn("Online games (from the category database)", reply.text())

    def test_an_unknown_category_is_logged_once_and_left_out(self):
        for _ in range(3):
            reply = self.fetch(self.nonstandard, "http://casino.test/spin")
            self.assertEqual(reply.status, 403)
            self.assertNotIn("Casino", reply.text())
        self.assertTrue(wait_until(lambda: any("Casino" in line for line in self.server.err()), 5), self.server.err())
        self.assertEqual(sum("Casino" in line for line in self.server.err()), 1, self.server.err())

    def test_chromium_sees_the_page_with_the_address_it_asked_for(self):
        for peer in (self.nonstandard, self.standard):
            with self.subTest(form=peer.log_path):
                # Chromium encodes what an address may not hold; the page shows the address as Chromium sent it.
                sent = "http://www.gambling.test/login/%41?next=%3Cscript%3Ealert(1)%3C/script%3E&q=%22x%22&r=%27y%27&p=%3Cb%3E&u=%C3%A9"
                status, output = run_browser(PEER_CHECK, {"proxy": peer.url(), "cases": [
                    {"url": sent, "status": 403, "redirected": True, "shows": [sent], "texts": ["Gambling"]
                     if peer is self.nonstandard else ["Glücksspiel"]}]})
                self.assertEqual(status, 0, output)
                print(output.strip())


if __name__ == "__main__":
    unittest.main(verbosity=2)

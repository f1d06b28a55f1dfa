"""The Privoxy recipe: Privoxy (Debian's) started here with one action file whose +redirect{} sends a blocked site
to blockpage serve with the address last, as verbatim-url=$0. Privoxy hands the address over as the browser sent
it (its escapes kept; only what an address may not hold percent-encoded), so the page shows exactly that; the
rows of item 4 (%41, %25, %2F, '+', an invalid escape) each stay as sent. curl and Chromium through it.

Environment as for server_harness, plus BLOCKPAGE_PEER_CHECK (tests/browser/peer_check.mjs).
"""
import json
import os
import shutil
import tempfile
import unittest

from peer_harness import Privoxy, run_browser
from server_harness import Server, curl, verdict_text

PEER_CHECK = os.environ["BLOCKPAGE_PEER_CHECK"]
# As a browser sends them: what an address may not hold is already percent-encoded.
ROWS = {
    "escape of a letter": "http://www.privoxied.test/a%41b",
    "escaped percent": "http://www.privoxied.test/p?v=%25",
    "escaped slash": "http://www.privoxied.test/a%2Fb/c",
    "plus": "http://www.privoxied.test/s?q=a+b&r=1",
    "invalid escape": "http://www.privoxied.test/x?e=%zz%2&f=%",
    "markup and quotes": "http://www.privoxied.test/login?next=%3Cscript%3E&q=%22x%22&r='y'&u=%C3%A9&t=%URLTOREPORT%",
}


class ThroughPrivoxy(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="blockpage-privoxy-")
        cls.server = Server("--quiet")
        cls.privoxy = Privoxy(cls.work, cls.server.url + "web-site-control?verdict-reason=black-list&verbatim-url=$0",
                              [".privoxied.test"])

    @classmethod
    def tearDownClass(cls):
        cls.privoxy.stop()
        status = cls.server.stop()
        shutil.rmtree(cls.work, ignore_errors=True)
        if status != 0:
            raise AssertionError("server ended with %r: %r" % (status, cls.server.err()))

    def test_each_row_shows_as_sent(self):
        for name, address in ROWS.items():
            with self.subTest(name):
                replies = curl(address, "-x", self.privoxy.url(), "-L", "--globoff")
                self.assertEqual(replies[0].status, 302, self.privoxy.output())
                self.assertEqual(replies[-1].status, 403)
                self.assertIn(verdict_text(address), replies[-1].text())
                document = json.loads(curl(address, "-x", self.privoxy.url(), "-L", "--globoff", "-H",
                                           "Accept: application/json")[-1].body)
                self.assertEqual(document["url"], address)

    def test_chromium_sees_the_address_it_asked_for(self):
        address = ROWS["markup and quotes"]
        sent = address.replace("'", "%27")  # Chromium encodes the quote of a query too
        status, output = run_browser(PEER_CHECK, {"proxy": self.privoxy.url(), "cases": [
            {"url": address, "status": 403, "redirected": True, "shows": [sent]}]})
        self.assertEqual(status, 0, output)
        print(output.strip())


if __name__ == "__main__":
    unittest.main(verbosity=2)

"""The branding file from outside: `blockpage serve --branding FILE` with curl for the pages' text in two
languages (one right to left), the logo's route and its answers, the files refused at the start and by
--check-config, a reload that keeps the last good branding, and headless Chromium loading a page's logo under its
Content-Security-Policy.

Environment: BLOCKPAGE_TOOL, BLOCKPAGE_SAMPLES (see server_harness.py), BLOCKPAGE_LOGO_CHECK (the browser check).
"""
import os
import re
import signal
import struct
import subprocess
import unittest
import zlib

from icap_test import Client, http_field, http_request, http_status, reqmod
from server_harness import TOOL, Server, get, scratch_folder, wait_until

LOGO_CHECK = os.environ.get("BLOCKPAGE_LOGO_CHECK", "")
BLOCKED = "url=http%3A%2F%2Fblocked.test%2Fpath"
LIMIT = 256 * 1024


def png(width=4, height=2):
    """A whole PNG of one colour, as a browser decodes it."""
    def chunk(kind, data):
        return struct.pack("!I", len(data)) + kind + data + struct.pack("!I", zlib.crc32(kind + data))
    rows = b"".join(b"\x00" + b"\x20\x60\xc0" * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack("!IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


# The first bytes of each type the server takes, and a whole SVG whose script must never run.
IMAGES = {
    "image/png": png(),
    "image/jpeg": b"\xff\xd8\xff\xe0\x00\x10JFIF\x00" + b"\x00" * 20,
    "image/gif": b"GIF89a\x01\x00\x01\x00\x00\x00\x00;",
    "image/webp": b"RIFF\x1a\x00\x00\x00WEBPVP8L\x0d\x00\x00\x00\x2f\x00\x00\x00\x10\x07\x10\x11\x11\x88\x88\xfe\x07\x00",
    "image/svg+xml": (b'<?xml version="1.0"?>\n<!-- logo -->\n<svg xmlns="http://www.w3.org/2000/svg" width="8" '
                      b'height="8"><script>document.documentElement.setAttribute("data-ran","1")</script>'
                      b'<rect width="8" height="8" fill="#2060c0"/></svg>'),
}


class Work(unittest.TestCase):
    def setUp(self):
        self.work = scratch_folder(self, "blockpage-branding-")

    def path(self, name):
        return os.path.join(self.work, name)

    def write(self, name, data):
        path = self.path(name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode())
        return path

    def branding(self, text, name="branding.toml"):
        return self.write(name, text)


class PageText(Work):
    def test_table_of_files_to_the_pages_of_two_languages(self):
        """Each row: a branding file, and what the English and the Arabic page (right to left) then hold and do not
        hold, for a feature of each family (its strap key differs)."""
        rows = [
            ("the top level serves every language",
             'product = "Acme School Filter"\nstrap = "Blocked by the school\'s filter"\n',
             {"en": ["<title>", "– Acme School Filter</title>", "<span>Acme</span> <span>School Filter</span>",
                     "Blocked by the school&#39;s filter"],
              "ar": ["– Acme School Filter</title>", "<span>Acme</span> <span>School Filter</span>", 'dir="rtl"',
                     "Blocked by the school&#39;s filter"]},
             {"en": ["Oru Home Guard", "Blocked by Parental Control", "Blocked by Web Protection"], "ar": []}),
            ("a language's table where it differs",
             'product = "Acme Filter"\ncontact = "Questions: it@school.example"\n[ar]\nproduct = "مرشح أكمي"\n'
             'contact = "للأسئلة: it@school.example"\n',
             {"en": ["<span>Acme</span> <span>Filter</span>", '<p class="contact">Questions: it@school.example</p>'],
              "ar": ["<span>مرشح</span> <span>أكمي</span>", '<p class="contact">للأسئلة: it@school.example</p>']},
             {"en": ["مرشح"], "ar": ["Acme", "Questions"]}),
            ("markup and the module's tokens are shown as text",
             'product = "<b>Bad</b> & {Timestamp} $Action %URLTOREPORT%"\ncontact = "<script>x()</script>"\n',
             {"en": ["&lt;b&gt;Bad&lt;/b&gt; &amp; &#123;Timestamp&#125; &#36;Action &#37;URLTOREPORT&#37;",
                     '<p class="contact">&lt;script&gt;x()&lt;/script&gt;</p>']},
             {"en": ["<b>Bad", "<script>x", "{Timestamp}", "$Action"]}),
            ("a file of comments only changes nothing",
             "# nothing yet\n",
             {"en": ["Oru Home Guard"], "ar": []},
             {"en": ['class="contact"', 'class="logo"', "blockpage:"], "ar": ['class="contact"']}),
        ]
        for name, text, present, absent in rows:
            with self.subTest(name):
                with Server("--branding", self.branding(text)) as server:
                    for language in present:
                        for feature in ("web-site-control", "anti-malware"):
                            page = get(server.url + feature + "?" + BLOCKED + "&lang=" + language)
                            self.assertEqual(page.status, 403)
                            for expected in present[language]:
                                if "Blocked by" in expected and feature == "anti-malware":
                                    continue
                                self.assertIn(expected, page.text(), (feature, language))
                            for unexpected in absent.get(language, []):
                                self.assertNotIn(unexpected, page.text(), (feature, language))
                    if name.startswith("the top level"):
                        page = get(server.url + "anti-malware?" + BLOCKED + "&lang=en")
                        self.assertIn("Blocked by the school&#39;s filter", page.text())
                    self.assertEqual(server.stop(), 0)

    def test_the_report_address_and_which_wins(self):
        """The file's report address (its language's, else the top level's) stands where neither the request's
        false-positive-url= nor --false-positive-url gives one."""
        file = self.branding('report = "https://help.test/report?u={url}"\n[ar]\nreport = "https://help.test/ar?u={url}"\n')
        encoded = "http%3A%2F%2Fblocked.test%2Fpath"
        rows = [
            ((), "&lang=en", "https://help.test/report?u=" + encoded),
            ((), "&lang=ar", "https://help.test/ar?u=" + encoded),
            ((), "&lang=en&false-positive-url=https%3A%2F%2Fown.test%2F", "https://own.test/"),
            (("--false-positive-url", "https://server.test/?u={url}"), "&lang=ar", "https://server.test/?u=" + encoded),
        ]
        for options, query, address in rows:
            with self.subTest(options=options, query=query):
                with Server("--branding", file, *options) as server:
                    page = get(server.url + "web-site-control?" + BLOCKED + query).text()
                    # As the module writes every report address: '%' as a character reference.
                    self.assertIn('data-report-url="' + address.replace("%", "&#37;") + '"', page)
                    self.assertEqual(server.stop(), 0)


class LogoRoute(Work):
    def test_each_type_its_answer_and_the_page_that_shows_it(self):
        for kind, data in IMAGES.items():
            with self.subTest(kind):
                self.write("logos/logo.img", data)
                file = self.branding('logo = "logos/logo.img"\n')
                with Server("--branding", file) as server:
                    page = get(server.url + "web-site-control?" + BLOCKED)
                    found = re.search(r'<header class="bar"><img class="logo" src="(/\.blockpage/logo\?v=[0-9a-f]{16})" '
                                      r'alt=""><p class="brand">', page.text())
                    self.assertTrue(found, page.text()[:3000])
                    self.assertIn("img-src data: 'self';", page.header("content-security-policy"))
                    self.assertIn("img-src 'self'", page.text())  # the template's own policy allows it too
                    for path, cache in ((found.group(1), "public, max-age=31536000, immutable"),
                                        ("/.blockpage/logo", "no-cache"), ("/.blockpage/logo?v=0", "no-cache")):
                        # Under any host: a page under the blocked host itself loads it from there.
                        for host in ((), ("-H", "Host: blocked.test")):
                            logo = get(server.url + path[1:], *host)
                            self.assertEqual(logo.status, 200)
                            self.assertEqual(logo.header("content-type"), kind)
                            self.assertEqual(logo.body, data)
                            self.assertEqual(logo.header("x-content-type-options"), "nosniff")
                            self.assertEqual(logo.header("cache-control"), cache)
                            self.assertIn("default-src 'none'", logo.header("content-security-policy"))
                    self.assertEqual(get(server.url + ".blockpage/logo", "-X", "POST", "-d", "a=b").status, 405)
                    self.assertEqual(server.stop(), 0)

    def test_over_icap_the_logo_comes_from_the_blocked_host(self):
        """Squid's page in place: the page under the blocked host names the logo there, and the encapsulated request
        for it gets the image (not a block page of the logo's address)."""
        self.write("logo.gif", IMAGES["image/gif"])
        with Server("--branding", self.branding('logo = "logo.gif"\n'), icap=("127.0.0.1:0",)) as server:
            client = Client(server.icap_port)
            client.send(reqmod("web-site-control", http_request("http://www.denied.test/page")))
            status, _, head, body = client.answer()
            self.assertEqual((status, http_status(head)), (200, 403))
            src = re.search(rb'<img class="logo" src="(/\.blockpage/logo\?v=[0-9a-f]{16})"', body).group(1).decode()
            self.assertIn("img-src data: 'self';", http_field(head, "Content-Security-Policy"))
            client.send(reqmod("web-site-control", http_request(src)))
            status, _, head, body = client.answer()
            self.assertEqual((status, http_status(head), http_field(head, "Content-Type")), (200, 200, "image/gif"))
            self.assertEqual(body, IMAGES["image/gif"])
            client.close()
            self.assertEqual(server.stop(), 0)

    def test_without_a_logo(self):
        with Server("--branding", self.branding('product = "Acme Filter"\n')) as server:
            self.assertEqual(get(server.url + ".blockpage/logo").status, 404)
            page = get(server.url + "web-site-control?" + BLOCKED)
            self.assertNotIn('class="logo"', page.text())
            self.assertIn("img-src data:;", page.header("content-security-policy"))
            self.assertEqual(server.stop(), 0)
        # No branding file at all: the path is the sinkhole's like any other.
        with Server("--sinkhole", "web-site-control", "--status", "200") as server:
            self.assertEqual(get(server.url + ".blockpage/logo", "-H", "Host: blocked.test").header("content-type"),
                             "text/html; charset=utf-8")
            self.assertEqual(server.stop(), 0)

    @unittest.skipUnless(LOGO_CHECK, "BLOCKPAGE_LOGO_CHECK is not set")
    def test_chromium_loads_the_logo_with_no_policy_violation(self):
        """The page with a PNG logo and with an SVG one, in place under the blocked host through the sinkhole and
        under the server's own; the SVG opened by itself runs none of its script."""
        for kind in ("image/png", "image/svg+xml"):
            with self.subTest(kind):
                self.write("logo", IMAGES[kind])
                with Server("--branding", self.branding('logo = "logo"\n'), "--sinkhole", "web-site-control") as server:
                    result = subprocess.run(["node", LOGO_CHECK, server.url, "http://blocked.test/some/page"],
                                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120, check=False)
                    self.assertEqual(result.returncode, 0, result.stdout.decode(errors="replace"))
                    self.assertEqual(server.stop(), 0)


class Refused(Work):
    def test_files_refused_at_the_start_and_by_check_config(self):
        """Each row: a file (or its logo) with a fault, and the one line it gets, FILE:LINE:COL first; the start
        and --check-config both exit 2 with it."""
        self.write("logos/text.png", "not an image at all")
        self.write("logos/big.png", IMAGES["image/png"] + b"\x00" * LIMIT)
        self.write("logos/ok.png", IMAGES["image/png"])
        self.write("secret/key.png", IMAGES["image/png"])
        os.symlink(self.path("secret/key.png"), self.path("logos/link.png"))
        rows = [
            ('product = "A"\ncolour = "red"\n', r"2:1: unknown key 'colour' \(the keys are product, strap, contact, "
                                                r"report and logo\)"),
            ("product = 3\n", r"1:11: product: expected a text, not a whole number"),
            ('[xx]\nproduct = "A"\n', r"1:2: unknown table \[xx\]: expected a language folder"),
            ('[de]\nlogo = "logos/ok.png"\n', r"2:1: unknown key 'logo' in \[de\] \(its keys are product, strap, "
                                              r"contact, report\)"),
            ('[de]\n[de.inner]\nproduct = "A"\n', r"\d+:\d+: product: expected a text, not a table|"
                                                  r"\d+:\d+: unknown key 'inner' in \[de\]"),
            ('product = ""\n', r"1:11: product: expected a text that is not empty"),
            ('contact = "line\\nbreak"\n', r"1:11: contact: holds a control character"),
            ('report = "mailto:it@school.test"\n', r"1:10: report 'mailto:it@school.test': expected an http:// or "
                                                  r"https:// address"),
            ('logo = "logos/none.png"\n', r"1:8: logo: .*logos/none\.png"),
            ('logo = "logos/big.png"\n', r"1:8: logo: .*logos/big\.png.*262144"),
            ('logo = "logos/text.png"\n', r"1:8: logo: .*logos/text\.png: not a PNG, JPEG, GIF, WebP or SVG image"),
            ('logo = "logos/link.png"\n', r"1:8: logo: .*logos/link\.png.*refused: it is a link that leads out of"),
            ('product = "A"\nproduct = "B"\n', r"2:11: .*cannot redefine existing string 'product'"),
        ]
        for text, line in rows:
            with self.subTest(text):
                file = self.branding(text)
                for check in (["--check-config"], ["--listen", "127.0.0.1:0"]):
                    result = subprocess.run([TOOL, "serve", "--branding", file] + check, stdout=subprocess.PIPE,
                                            stderr=subprocess.PIPE, timeout=60, check=False)
                    err = result.stderr.decode()
                    self.assertEqual(result.returncode, 2, err)
                    self.assertEqual(len(err.splitlines()), 1, err)
                    self.assertRegex(err, "^blockpage: " + re.escape(file) + ":(" + line + ")")
                    self.assertEqual(result.stdout, b"")

    def test_a_good_file_passes_check_config_from_serve_toml(self):
        self.write("logo.svg", IMAGES["image/svg+xml"])
        self.branding('product = "Acme Filter"\nlogo = "logo.svg"\n[he]\nproduct = "מסנן אקמה"\n')
        config = self.write("serve.toml", 'branding = "branding.toml"\n')
        result = subprocess.run([TOOL, "serve", "--config", config, "--check-config"], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, timeout=60, check=False)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertEqual(result.stdout.decode(), config + ": good\n")


class Reload(Work):
    def test_a_broken_file_keeps_the_last_good_branding_and_a_mended_one_comes(self):
        self.write("a.png", IMAGES["image/png"])
        self.write("b.gif", IMAGES["image/gif"])
        file = self.branding('product = "First Filter"\nlogo = "a.png"\n')
        page = "web-site-control?" + BLOCKED + "&lang=he"
        with Server("--branding", file) as server:
            first = get(server.url + page).text()
            self.assertIn("<span>First</span> <span>Filter</span>", first)
            tag = re.search(r"logo\?v=([0-9a-f]+)", first).group(1)
            for broken, fault in (('product = "Second Filter"\nlogo = "none.png"\n', ":2:8: logo: "),
                                  ('product = "Second Filter"\nlogo = 7\n', ":2:8: logo: expected a text")):
                self.branding(broken)
                server.signal(signal.SIGHUP)
                self.assertTrue(wait_until(lambda: any(fault in line for line in server.err()), 10), server.err())
                kept = [line for line in server.err() if "kept the last good branding" in line]
                self.assertEqual(len(kept), 1 + (fault != ":2:8: logo: "), server.err())
                self.assertTrue(kept[-1].startswith("blockpage: kept the last good branding: " + file + ":2:8: "),
                                kept)
                self.assertIn("<span>First</span> <span>Filter</span>", get(server.url + page).text())
                self.assertEqual(get(server.url + ".blockpage/logo").body, IMAGES["image/png"])
            # Mended, with a new logo: the watcher picks the change up without a signal.
            self.branding('product = "Second Filter"\nlogo = "b.gif"\n[he]\nproduct = "מסנן שני"\n')
            self.assertTrue(wait_until(lambda: "<span>מסנן</span> <span>שני</span>" in get(server.url + page).text(),
                                       10), server.err())
            second = get(server.url + page).text()
            self.assertNotIn("logo?v=" + tag, second)
            logo = get(server.url + ".blockpage/logo")
            self.assertEqual((logo.header("content-type"), logo.body), ("image/gif", IMAGES["image/gif"]))
            self.assertTrue(any(line.startswith("blockpage: recovered: branding: ") for line in server.err()),
                            server.err())
            self.assertIn("<span>Second</span> <span>Filter</span>",
                          get(server.url + "web-site-control?" + BLOCKED + "&lang=en").text())
            # The logo's own file changed in place is read again too.
            self.write("b.gif", IMAGES["image/png"])
            self.assertTrue(wait_until(lambda: get(server.url + ".blockpage/logo").body == IMAGES["image/png"], 10))
            self.assertEqual(server.stop(), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)

"""`blockpage serve` from outside, with curl: every row of the answer table, language negotiation, the headers
of every answer, bad input, reload of edited files and a stop while requests are in flight.

    python3 http_test.py            the whole suite (native build)
    python3 http_test.py --smoke    one page, one image and /healthz (the Windows build under Wine)
"""
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

from server_harness import SAMPLES, Server, curl, get, html_escape, unvarying, verdict_text, wait_until

FEATURES = ["file-download-control", "anti-phishing", "personal-info-control", "internet-usage-control",
            "anti-malware", "web-site-control"]
GIF = (b"GIF89a\x01\x00\x01\x00", "image/gif")


def sample_text(language, name, key):
    with open(os.path.join(SAMPLES, "translations", language, name + ".json"), encoding="utf-8") as f:
        return json.load(f)[key]


def q(text):
    return urllib.parse.quote(text, safe="")


class Smoke(unittest.TestCase):
    """What the Windows build must do as well."""

    def test_health_page_and_image(self):
        with Server("--quiet") as server:
            self.assertEqual(get(server.url + "healthz").status, 200)
            page = get(server.url + "anti-phishing?url=" + q("http://a.test/<b>"))
            self.assertEqual(page.status, 403)
            self.assertIn("http://a.test/&lt;b&gt;", page.text())
            image = get(server.url + "web-site-control?url=http://a.test/x.png", "-H", "Sec-Fetch-Dest: image")
            self.assertEqual((image.status, image.header("content-type")), (200, "image/gif"))
            self.assertTrue(image.body.startswith(b"GIF89a"))


    def test_a_port_in_use_is_not_shared(self):
        with Server("--quiet") as server:
            from server_harness import TOOL, WINE_PREFIX, WINE_RUN
            command = [TOOL, "serve", "--listen", "127.0.0.1:%d" % server.port]
            if WINE_RUN:
                command = ["bash", WINE_RUN, WINE_PREFIX] + command
            second = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
            self.assertEqual(second.returncode, 1, second.stderr)
            self.assertIn(b"cannot listen on 127.0.0.1:%d" % server.port, second.stderr)
            self.assertEqual(get(server.url + "healthz").status, 200)

    def test_https_is_there_or_refused_saying_why(self):
        # The Windows build is made without OpenSSL: its help says so and --tls-listen is a usage error.
        from server_harness import TOOL, WINE_PREFIX, WINE_RUN
        prefix = ["bash", WINE_RUN, WINE_PREFIX] if WINE_RUN else []
        text = subprocess.run(prefix + [TOOL, "serve", "--help"], stdout=subprocess.PIPE, timeout=120).stdout.decode()
        self.assertIn("--tls-listen", text)
        if not WINE_RUN:
            self.assertIn("HTTPS: TLS 1.2 and 1.3", text)
            return
        self.assertIn("HTTPS is not in this build", text)
        refused = subprocess.run(prefix + [TOOL, "serve", "--tls-listen", "127.0.0.1:0"], stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, timeout=120)
        self.assertEqual(refused.returncode, 2, refused.stderr)
        self.assertIn(b"--tls-listen: this build of blockpage has no HTTPS (the Windows build is made without OpenSSL)",
                      refused.stderr)


class Answers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server("--threads", "4")

    @classmethod
    def tearDownClass(cls):
        cls.assert_clean_exit(cls.server)

    @staticmethod
    def assert_clean_exit(server):
        status = server.stop()
        if status != 0:
            raise AssertionError("the server ended with %r; stderr: %r" % (status, server.err()))

    def fetch(self, path, *headers):
        options = []
        for header in headers:
            options += ["-H", header]
        return get(self.server.url + path, *options)

    def test_answer_table(self):
        page = ("text/html; charset=utf-8", 403)
        rows = [
            # Sec-Fetch-Dest, Accept, blocked address, (content type, status), body
            ("document", "*/*", "http://s.test/a.png", page, "page"),
            ("iframe", "", "http://s.test/frame", page, "page"),
            ("frame", "", "http://s.test/frame", page, "page"),
            ("image", "*/*", "http://s.test/a", ("image/gif", 200), "gif"),
            ("image", "", "http://s.test/movie.swf", ("application/x-shockwave-flash", 200), "swf"),
            ("embed", "", "http://s.test/player", ("application/x-shockwave-flash", 200), "swf"),
            ("object", "", "http://s.test/player", ("application/x-shockwave-flash", 200), "swf"),
            ("script", "*/*", "http://s.test/a", ("text/javascript", 200), ""),
            ("style", "text/css,*/*;q=0.1", "http://s.test/a", ("text/css", 200), ""),
            ("font", "", "http://s.test/a", ("font/woff2", 200), ""),
            ("empty", "application/json", "http://s.test/api", ("application/json", 403), "json"),
            ("", "application/json, text/plain, */*", "http://s.test/api", ("application/json", 403), "json"),
            ("", "text/html,application/xhtml+xml;q=0.9", "http://s.test/a.png", page, "page"),
            ("", "image/avif,image/webp,*/*;q=0.8", "http://s.test/a", ("image/gif", 200), "gif"),
            ("", "*/*", "http://s.test/lib/app.js?v=2", ("text/javascript", 200), ""),
            ("", "*/*", "http://s.test/site.CSS", ("text/css", 200), ""),
            ("", "*/*", "http://s.test/logo.png#x", ("image/gif", 200), "gif"),
            ("", "*/*", "http://s.test/intro.swf", ("application/x-shockwave-flash", 200), "swf"),
            ("", "*/*", "http://s.test/", page, "page"),
            ("", "", "http://s.test/a.png/", page, "page"),
        ]
        for dest, accept, url, (content_type, status), body in rows:
            with self.subTest(dest=dest, accept=accept, url=url):
                headers = ["Accept: " + accept]
                if dest:
                    headers.append("Sec-Fetch-Dest: " + dest)
                reply = self.fetch("web-site-control?url=" + q(url), *headers)
                self.assertEqual((reply.header("content-type"), reply.status), (content_type, status))
                if body == "page":
                    self.assertIn(verdict_text(url), reply.text())
                    self.assertTrue(reply.text().rstrip().endswith("</html>"))
                elif body == "gif":
                    self.assertEqual(len(reply.body), 43)
                    self.assertTrue(reply.body.startswith(GIF[0]))
                elif body == "swf":
                    self.assertEqual(len(reply.body), 37)
                elif body == "json":
                    self.assertEqual(json.loads(reply.body),
                                     {"blocked": True, "feature": "web-site-control", "url": url,
                                      "reason": "black-list"})
                else:
                    self.assertEqual(reply.body, b"")

    def test_address_parameters(self):
        # The rule each parameter follows, for what a browser sends: url= is one percent-decoding of the value (the
        # peer encodes the address), raw-url= (last) one of the rest, verbatim-url= (last) none; e2guardian's
        # DENIEDURL is one decoding of what it encoded (every byte but letters and digits).
        rows = [
            # (what arrives, the address shown)
            ("url=" + q("http://a.test/%41"), "http://a.test/%41"),
            ("raw-url=http://a.test/%41", "http://a.test/A"),
            ("verbatim-url=http://a.test/%41", "http://a.test/%41"),
            ("url=" + q("http://a.test/?p=%25"), "http://a.test/?p=%25"),
            ("raw-url=http://a.test/?p=%25", "http://a.test/?p=%"),
            ("verbatim-url=http://a.test/?p=%25", "http://a.test/?p=%25"),
            ("url=" + q("http://a.test/a%2Fb"), "http://a.test/a%2Fb"),
            ("raw-url=http://a.test/a%2Fb", "http://a.test/a/b"),
            ("verbatim-url=http://a.test/a%2Fb", "http://a.test/a%2Fb"),
            ("url=http://a.test/?q=a+b", "http://a.test/?q=a+b"),
            ("raw-url=http://a.test/?q=a+b&c", "http://a.test/?q=a+b&c"),
            ("verbatim-url=http://a.test/?q=a+b&c", "http://a.test/?q=a+b&c"),
            ("url=http://a.test/?e=%zz%2", "http://a.test/?e=%zz%2"),
            ("raw-url=http://a.test/?e=%zz%2&f=%", "http://a.test/?e=%zz%2&f=%"),
            ("verbatim-url=http://a.test/?e=%zz%2&f=%", "http://a.test/?e=%zz%2&f=%"),
            ("DENIEDURL==http%3a%2f%2fa%2etest%2f%2541%3fp%3d%2525%26q%3da%2bb::IP==::1::REASON==x",
             "http://a.test/%41?p=%25&q=a+b"),
            ("verdict-reason=black-list&DENIEDURL=http%3a%2f%2fa%2etest%2fa%252Fb%3fe%3d%25zz&IP=1&REASON=x",
             "http://a.test/a%2Fb?e=%zz"),
            # e2guardian's name inside an address taken whole is the address's.
            ("verbatim-url=http://a.test/?x=1&DENIEDURL=http%3a%2f%2fother%2f", "http://a.test/?x=1&DENIEDURL=http%3a%2f%2fother%2f"),
            ("raw-url=http://a.test/?DENIEDURL==b::REASON==c", "http://a.test/?DENIEDURL==b::REASON==c"),
        ]
        for query, shown in rows:
            with self.subTest(query=query):
                reply = self.fetch("web-site-control?" + query, "Accept: application/json")
                self.assertEqual(reply.status, 403)
                self.assertEqual(json.loads(reply.body)["url"], shown)

    def test_a_block_without_an_address_is_refused(self):
        for query in ("", "?lang=de", "?verdict-reason=black-list&category=2:database", "?IP=1&REASON=x"):
            with self.subTest(query=query):
                reply = self.fetch("web-site-control" + query)
                self.assertEqual(reply.status, 400)
                self.assertIn("no blocked address", reply.text())
                self.assertIn("DENIEDURL", reply.text())

    def test_every_feature_and_its_verdict(self):
        for feature in FEATURES:
            with self.subTest(feature=feature):
                reply = self.fetch(feature + "?url=" + q("http://f.test/" + feature))
                self.assertEqual(reply.status, 403)
                self.assertIn("http://f.test/" + feature, reply.text())
        heuristic = self.fetch("anti-phishing?url=x&detect-source=heuristic&false-positive-url=" + q("https://r.test/?a&b"))
        self.assertIn("#DC9C00", heuristic.text())
        self.assertIn(sample_text("en", "anti_phishing", "DetectHeuristic"), heuristic.text())
        self.assertIn("https://r.test/?a&amp;b", heuristic.text())
        outage = self.fetch("internet-usage-control?url=x&reason=3")
        self.assertIn(sample_text("en", "internet_usage_control", "IUCOutagePeriod"), outage.text())
        malware = self.fetch("anti-malware?url=x&detect-type=user-list")
        self.assertIn(sample_text("en", "anti_malware", "SourceUserList"), malware.text())
        with open(os.path.join(SAMPLES, "translations", "de", "categories.json"), encoding="utf-8") as f:
            categories = json.load(f)
        first, second = sorted(categories, key=int)[:2]
        sites = self.fetch("web-site-control?url=x&lang=de&category=%s:heuristic&category=%s:cloud" % (first, second))
        self.assertIn(html_escape(categories[first]), sites.text())
        self.assertIn(html_escape(categories[second]), sites.text())
        self.assertIn("#DC9C00", sites.text())  # a heuristic category makes the mild colours

    def test_headers_on_every_answer(self):
        answers = [
            ("anti-phishing?url=x", ["Sec-Fetch-Dest: document"]),
            ("anti-phishing?url=x", ["Sec-Fetch-Dest: image"]),
            ("anti-phishing?url=x", ["Sec-Fetch-Dest: script"]),
            ("anti-phishing?url=x", ["Accept: application/json"]),
            ("healthz", []),
            ("no-such-feature", []),
            ("anti-phishing?detect-source=999", []),
        ]
        for path, headers in answers:
            with self.subTest(path=path, headers=headers):
                reply = self.fetch(path, *headers)
                self.assertEqual(reply.header("cache-control"), "no-store")
                self.assertEqual(reply.header("x-content-type-options"), "nosniff")
                self.assertEqual(reply.header("referrer-policy"), "no-referrer")
                policy = reply.header("content-security-policy")
                self.assertIn("default-src 'none'", policy)
                self.assertNotIn("script-src", policy)
                self.assertEqual(int(reply.header("content-length")), len(reply.body))
                self.assertEqual(reply.header("vary"), "Accept-Language, Accept, Sec-Fetch-Dest")
        self.assertEqual(self.fetch("anti-phishing?url=x", "Accept-Language: de").header("content-language"), "de")

    def test_one_connection_answers_each_request_alone(self):
        # Answers of one connection reuse their buffers: each still carries only its own headers and body, the same
        # as on a connection of its own (a long page first, so that the shorter ones after it land in its room).
        rows = [
            ("anti-phishing?url=" + q("http://a.test/" + "x" * 20000), ["-H", "Accept-Language: de"]),
            ("anti-phishing?url=short", ["-X", "POST"]),
            ("anti-phishing?url=short", []),
            ("web-site-control?url=http://a.test/x.png", ["-H", "Sec-Fetch-Dest: image"]),
            ("anti-phishing?url=x", ["-H", "Accept: application/json"]),
            ("healthz", []),
            ("no-such-feature", []),
        ]
        transfers = []
        for i, (path, options) in enumerate(rows):
            transfers += (["--next", "-s", "-i", "--path-as-is"] if i else []) + options + [self.server.url + path]
        shared = curl([], *transfers, expect_replies=len(rows))
        for (path, options), reply in zip(rows, shared):
            with self.subTest(path=path[:40], options=options):
                alone = get(self.server.url + path, *options)
                self.assertEqual((reply.status, reply.headers), (alone.status, alone.headers))
                self.assertEqual(unvarying(reply.body), unvarying(alone.body))

    def test_language_negotiation(self):
        rows = [
            # query lang, Accept-Language, language of the page
            (None, "de-CH, en;q=0.5", "de"),
            (None, "fr, ja;q=0.9, de;q=0.8", "ja"),
            (None, "de;q=0, he", "he"),
            (None, "pt-BR, *", "en"),
            (None, "AR-eg", "ar"),
            (None, "", "en"),
            ("de", "ja", "de"),
            ("9", "ja", "he"),
            ("DE", "", "de"),
        ]
        for lang, accept_language, expected in rows:
            with self.subTest(lang=lang, accept_language=accept_language):
                path = "personal-info-control?url=x" + ("&lang=" + lang if lang else "")
                reply = self.fetch(path, "Accept-Language: " + accept_language)
                self.assertEqual(reply.header("content-language"), expected)
                self.assertIn(html_escape(sample_text(expected, "personal_info_control", "PICReason")), reply.text())
                direction = 'dir="rtl"' if expected in ("ar", "he") else 'dir="ltr"'
                self.assertIn('<html lang="%s" %s>' % (expected, direction), reply.text())

    def test_bad_verdict_values_name_the_parameter(self):
        rows = [
            ("internet-usage-control?reason=often", "reason"),
            ("anti-phishing?detect-source=256", "detect-source"),
            ("anti-malware?detect-type=-1", "detect-type"),
            ("web-site-control?verdict-reason=maybe", "verdict-reason"),
            ("web-site-control?category=7", "category"),
            ("web-site-control?category=7:sometimes", "category reason"),
            ("web-site-control?category=x:cloud", "category id"),
            ("anti-phishing?lang=klingon", "klingon"),
            # Control bytes in a value are quoted as %XX: the message stays whole and on one line.
            ("anti-phishing?lang=de%00x", "unknown language 'de%00x'; the host knows"),
            ("web-site-control?category=%0D%0A7", "category '%0D%0A7': expected ID:REASON"),
        ]
        for path, named in rows:
            with self.subTest(path=path):
                reply = self.fetch(path)
                self.assertEqual(reply.status, 400)
                self.assertIn(named, reply.text())
        # Inside the field but unknown to the module: the module fails, the answer is a 500 with no page and
        # the log has the module's result code.
        failed = self.fetch("internet-usage-control?reason=4&url=module-failure")
        self.assertEqual(failed.status, 500)
        self.assertNotIn(b"<html", failed.body)
        self.assertTrue(wait_until(lambda: any("internet-usage-control (en): the module composed no page: 0x8" in line
                                               for line in self.server.err()), 5))
        self.assertEqual(self.fetch("internet-usage-control?url=x&reason=3").status, 403)

    def test_unknown_path_lists_the_features(self):
        reply = self.fetch("anti-spam?url=x")
        self.assertEqual(reply.status, 404)
        for feature in FEATURES:
            self.assertIn("/" + feature, reply.text())

    def test_methods_head_and_versions(self):
        for method in ["POST", "PUT", "DELETE", "OPTIONS", "BREW"]:
            with self.subTest(method=method):
                reply = curl(self.server.url + "anti-phishing", method=method, expect_replies=1)[0]
                self.assertEqual((reply.status, reply.header("allow")), (405, "GET, HEAD"))
        full = self.fetch("anti-phishing?url=head")
        head = curl(self.server.url + "anti-phishing?url=head", "-I", method="HEAD")[0]
        self.assertEqual(head.status, 403)
        self.assertEqual(head.header("content-length"), str(len(full.body)))
        old = get(self.server.url + "anti-phishing?url=old", "--http1.0")
        self.assertEqual((old.version, old.status), ("HTTP/1.0", 403))
        self.assertIn("old", old.text())

    def test_oversized_requests(self):
        # One curl run, two transfers: the second reuses the connection where HTTP allows it.
        rows = [
            # path, curl options, status, connection reused after it
            ("anti-phishing?url=" + "a" * 70000, [], 414, True),
            ("anti-phishing?url=" + "a" * 100000, [], 414, False),
            ("anti-phishing", ["-H", "X-Big: " + "b" * 20000], 431, True),
            ("anti-phishing", ["-H", "X-Big: " + "b" * 90000], 431, False),
            # A field name or value longer than a field can be stored is refused as it is read.
            ("anti-phishing", ["-H", "X-Big: " + "b" * 65536], 431, False),
            ("anti-phishing", ["-H", "X" * 65536 + ": b"], 431, False),
            ("anti-phishing?url=body", ["-X", "GET", "-H", "Expect:", "--data-binary", "c" * 60000], 403, True),
            ("anti-phishing?url=body", ["-X", "GET", "-H", "Expect:", "--data-binary", "c" * 100000], 413, False),
        ]
        for path, options, status, reused in rows:
            with self.subTest(status=status, options=[o[:20] for o in options]):
                command = ["curl", "-s", "-o", "/dev/null", "-w", "%{http_code} %{num_connects}\\n"] + options + [
                    self.server.url + path, "--next", "-s", "-o", "/dev/null", "-w",
                    "%{http_code} %{num_connects}\\n", self.server.url + "healthz"]
                lines = subprocess.run(command, stdout=subprocess.PIPE, check=False).stdout.decode().split()
                self.assertEqual(lines[0], str(status))
                self.assertEqual(lines[2], "200")
                self.assertEqual(lines[3], "0" if reused else "1")

    def exchange(self, request):
        """Sends request as it is on a connection of its own; what comes back until the server closes it."""
        with socket.create_connection(("127.0.0.1", self.server.port)) as connection:
            connection.settimeout(10)
            connection.sendall(request)
            received = b""
            while True:
                data = connection.recv(65536)
                if not data:
                    return received
                received += data

    def test_requests_that_cannot_be_answered_as_asked(self):
        rows = [
            # request, the status line of the one answer, the connection closes after it
            (b"GET /healthz HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", b"HTTP/1.1 400 "),
            (b"GET /healthz HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcd\r\n0\r\n\r\n",
             b"HTTP/1.1 400 "),
            # HTTP/1.1 asks for exactly one Host field, HTTP/1.0 for none.
            (b"GET /healthz HTTP/1.1\r\nConnection: close\r\n\r\n", b"HTTP/1.1 400 "),
            (b"GET /healthz HTTP/1.1\r\nHost: a\r\nHost: b\r\nConnection: close\r\n\r\n", b"HTTP/1.1 400 "),
            (b"GET /healthz HTTP/1.1\r\nHost:\r\nConnection: close\r\n\r\n", b"HTTP/1.1 200 "),
            (b"GET /healthz HTTP/1.0\r\n\r\n", b"HTTP/1.0 200 "),
            # An answer in the version of the request, once its request line was read.
            (b"GET /healthz HTTP/1.0\r\nBad Field: x\r\n\r\n", b"HTTP/1.0 400 "),
            (b"GET /healthz HTTP/1.0\r\nX-Big: " + b"b" * 65536 + b"\r\n\r\n", b"HTTP/1.0 431 "),
            (b"GET /healthz HTTP/1.0\r\nX-Big: " + b"b" * 90000 + b"\r\n\r\n", b"HTTP/1.0 431 "),
            (b"GET /healthz HTTP/1.0 garbage\r\n\r\n", b"HTTP/1.1 400 "),
        ]
        for request, status_line in rows:
            with self.subTest(request=request[:60]):
                received = self.exchange(request)
                self.assertTrue(received.startswith(status_line), received[:200])
                self.assertEqual(received.count(b"HTTP/1."), 1, received[:200])

    def test_a_client_that_expects_100_continue_gets_it(self):
        for version, interim in [(b"1.1", b"HTTP/1.1 100 Continue\r\n\r\n"), (b"1.0", b"")]:
            with self.subTest(version=version), socket.create_connection(("127.0.0.1", self.server.port)) as client:
                client.settimeout(10)
                client.sendall(b"GET /anti-phishing?url=x HTTP/" + version +
                               b"\r\nHost: a\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n")
                if interim:
                    self.assertEqual(client.recv(len(interim)), interim)
                client.sendall(b"abcde")
                self.assertTrue(client.recv(4096).startswith(b"HTTP/" + version + b" 403 "))

    def test_hostile_urls_come_out_escaped_and_whole(self):
        urls = [
            "http://evil.test/<script>alert(1)</script>",
            "http://evil.test/\"onmouseover=\"alert(1)&'x'",
            "http://evil.test/%URLTOREPORT%$Action$PRODUCT%TITLE_BACKGROUND%",
            "http://evil.test/%3Cscript%3E%00%ff",
            "http://evil.test/" + "\u202e\u0645\u0631\u062d\u0628\u0627" + "/<b>",
        ]
        for url in urls:
            with self.subTest(url=url):
                reply = self.fetch("anti-malware?url=" + q(url))
                self.assertEqual(reply.status, 403)
                self.assertIn(verdict_text(url), reply.text())
                self.assertNotIn("<script>alert", reply.text())
                self.assertEqual(json.loads(self.fetch("anti-malware?url=" + q(url),
                                                       "Accept: application/json").body)["url"], url)
        # Zero bytes and bytes that are not UTF-8 reach the module as they are and come back escaped text (a zero byte
        # percent-encoded, as every control character of an address).
        raw = self.fetch("anti-malware?url=http://evil.test/%00%FF%3C%C3%28")
        self.assertEqual(raw.status, 403)
        self.assertIn(b"http://evil.test/&#37;00\xff&lt;\xc3(", raw.body)
        self.assertTrue(raw.text().rstrip().endswith("</html>"))
        document = json.loads(self.fetch("anti-malware?url=http://evil.test/%FF%3C", "Accept: application/json").body)
        self.assertTrue(document["url"].startswith("http://evil.test/"))
        # A '+' put in unencoded is the address's own (Squid's %u leaves it so), never a space.
        for parameter in ["url", "html-quoted-url", "raw-url"]:
            with self.subTest(parameter=parameter):
                plus = self.fetch("anti-malware?%s=http://evil.test/a+b?q=c+d" % parameter, "Accept: application/json")
                self.assertEqual(json.loads(plus.body)["url"], "http://evil.test/a+b?q=c+d")

    def test_access_log(self):
        self.fetch("anti-phishing?url=" + q("http://log.test/\x01") + "&pad=" + "p" * 400, "Accept-Language: ja")
        self.assertTrue(wait_until(lambda: any("log.test" in line for line in self.server.log()), 5))
        line = next(line for line in self.server.log() if "log.test" in line)
        time, peer, user, host, method, target, status, kind, language, reference, size, micros = line.split(" ")
        self.assertRegex(time, r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")
        self.assertTrue(peer.startswith("127.0.0.1:"))
        self.assertEqual((user, host, method, status, kind, language),
                         ("-", "127.0.0.1:%d" % self.server.port, "GET", "403", "page", "ja"))
        # The page's reference id, which an administrator given it finds here.
        self.assertRegex(reference, r"^[0-9A-HJKMNP-TV-Z]{5}-[0-9A-HJKMNP-TV-Z]{5}$")
        # The whole target, past the 200 bytes it was once cut to (a category list stays whole), the control byte
        # as %XX.
        self.assertEqual(target, "/anti-phishing?url=" + q("http://log.test/\x01") + "&pad=" + "p" * 400)
        self.assertGreater(int(size), 1000)
        self.assertTrue(micros.endswith("us"))


class Operations(unittest.TestCase):
    def test_sinkhole_answers_every_path_of_every_host(self):
        with Server("--sinkhole", "web-site-control", "--status", "200") as server:
            page = get(server.url + "ads/<x>.html?a=1&b=2", "-H", "Host: ads.example.com")
            self.assertEqual(page.status, 200)
            self.assertIn(verdict_text("http://ads.example.com/ads/<x>.html?a=1&b=2"), page.text())
            pixel = get(server.url + "t/pixel.gif", "-H", "Host: track.example.com")
            self.assertEqual(pixel.header("content-type"), "image/gif")
            self.assertEqual(get(server.url + "healthz").status, 200)
            self.assertEqual(get(server.url + "anti-phishing?url=x").status, 200)
            rows = [
                # curl options (a proxy sends the absolute form), the blocked address or the status
                (["--proxy", server.url, "http://t/x?q"], "http://t/x?q"),
                (["--proxy", server.url, "http://ttp/t?ttp"], "http://ttp/t?ttp"),
                (["--proxy", server.url, "http://h.test"], "http://h.test/"),
                ([server.url + "x", "-H", "Host:"], 400),
                ([server.url + "x", "-H", "Host;"], 400),  # sent empty
                ([server.url + "x", "--http1.0", "-H", "Host:"], 400),
            ]
            for options, expected in rows:
                with self.subTest(options=options):
                    reply = curl([], *options, "-H", "Accept: application/json", expect_replies=1)[0]
                    if isinstance(expected, int):
                        self.assertEqual(reply.status, expected)
                    else:
                        self.assertEqual(json.loads(reply.body)["url"], expected)
            server.signal(signal.SIGINT)
            self.assertEqual(server.process.wait(30), 0, server.err())

    def test_ipv6_quiet_and_statuses(self):
        with Server("--quiet", "--status", "451", "--default-lang", "ja",
                    listen=("[::1]:0", "127.0.0.1:0")) as server:
            self.assertTrue(server.urls[0].startswith("http://[::1]:"))
            self.assertEqual(get(server.urls[1] + "anti-phishing?url=x", "-H", "Accept-Language: fr").header(
                "content-language"), "ja")
            for url in server.urls:
                self.assertEqual(get(url + "anti-phishing?url=x").status, 451)
            self.assertEqual(get(server.urls[0] + "anti-phishing?url=x", "-H", "Sec-Fetch-Dest: image").status, 200)
            self.assertEqual(server.stop(), 0)
            self.assertEqual(server.log(), [])

    def test_a_reader_of_the_log_that_goes_away_ends_nothing(self):
        # As 'blockpage serve | head -1' does: the access log has nowhere to go, the requests are still answered.
        from server_harness import TOOL
        process = subprocess.Popen([TOOL, "serve", "--listen", "127.0.0.1:0"], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
        try:
            url = process.stdout.readline().decode().split()[-1]
            process.stdout.close()
            for _ in range(3):
                self.assertEqual(get(url + "healthz").status, 200)
            process.send_signal(signal.SIGTERM)
            self.assertEqual(process.wait(20), 0)
            self.assertEqual(process.stderr.read().decode().splitlines(),
                             ["blockpage: the access log cannot be written to standard output (Broken pipe); its lines "
                              "are dropped and counted"])
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
            process.stderr.close()

    def test_slow_headers_and_idle_connections_are_cut_off(self):
        with Server("--quiet", "--header-timeout", "2", "--idle-timeout", "3") as server:
            slow = socket.create_connection(("127.0.0.1", server.port))
            slow.sendall(b"GET /healthz HTTP/1.1\r\nHost: x\r\n")
            idle = socket.create_connection(("127.0.0.1", server.port))
            idle.sendall(b"GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n")
            self.assertIn(b"200 OK", idle.recv(4096))
            time.sleep(1)
            idle.sendall(b"GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n")  # within the idle time: answered
            self.assertIn(b"200 OK", idle.recv(4096))
            started = time.monotonic()
            for connection in (slow, idle):
                connection.settimeout(20)
                self.assertEqual(connection.recv(4096), b"")  # closed by the server
            self.assertLess(time.monotonic() - started, 15)
            self.assertEqual(server.stop(), 0)

    def test_connections_past_the_cap_wait_in_the_queue(self):
        with Server("--quiet", "--max-connections", "2") as server:
            held = [socket.create_connection(("127.0.0.1", server.port)) for _ in range(2)]
            for connection in held:
                connection.sendall(b"GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n")
                self.assertIn(b"200 OK", connection.recv(4096))
            waiting = socket.create_connection(("127.0.0.1", server.port))
            waiting.sendall(b"GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n")
            waiting.settimeout(1.5)
            with self.assertRaises(socket.timeout):
                waiting.recv(4096)
            held[0].close()
            waiting.settimeout(10)
            self.assertIn(b"200 OK", waiting.recv(4096))
            self.assertEqual(server.stop(), 0)

    def test_missing_template_gives_500_and_the_rest_serve(self):
        with tempfile.TemporaryDirectory() as work:
            templates = os.path.join(work, "templates")
            shutil.copytree(os.path.join(SAMPLES, "templates"), templates)
            os.remove(os.path.join(templates, "anti_malware.html"))
            with Server("--templates", templates) as server:
                reply = get(server.url + "anti-malware?url=x")
                self.assertEqual(reply.status, 500)
                self.assertNotIn(b"<html", reply.body)
                self.assertEqual(get(server.url + "anti-phishing?url=x").status, 403)
                self.assertTrue(wait_until(lambda: any("0x80010102" in line and "anti_malware.html" in line
                                                       for line in server.err() if "no page" in line), 5))
                self.assertEqual(server.stop(), 0)

    def test_reload_of_edited_files(self):
        with tempfile.TemporaryDirectory() as work:
            templates = os.path.join(work, "templates")
            translations = os.path.join(work, "translations")
            shutil.copytree(os.path.join(SAMPLES, "templates"), templates)
            shutil.copytree(os.path.join(SAMPLES, "translations"), translations)
            template = os.path.join(templates, "anti_phishing.html")
            translation = os.path.join(translations, "en", "anti_phishing.json")
            with Server("--quiet", "--templates", templates, "--translations", translations) as server:
                page = lambda: get(server.url + "anti-phishing?url=x").text()  # noqa: E731
                self.assertNotIn("EDITED-TEMPLATE", page())

                with open(template, encoding="utf-8") as f:
                    original = f.read()
                with open(template, "w", encoding="utf-8") as f:
                    f.write(original.replace("<body", "<!-- EDITED-TEMPLATE --><body", 1))
                self.assertTrue(wait_until(lambda: "EDITED-TEMPLATE" in page(), 5))

                with open(translation, encoding="utf-8") as f:
                    texts = json.load(f)
                texts["Action"] = "EDITED-TEXT"
                with open(translation, "w", encoding="utf-8") as f:
                    json.dump(texts, f)
                self.assertTrue(wait_until(lambda: "EDITED-TEXT" in page(), 5))

                # A broken edit keeps the last good page and says once what is wrong.
                errors_before = len(server.err())
                with open(translation, "w", encoding="utf-8") as f:
                    f.write('{"Action": "BROKEN", ')
                self.assertTrue(wait_until(lambda: len(server.err()) > errors_before, 5))
                time.sleep(1.2)
                new_errors = server.err()[errors_before:]
                self.assertEqual(len(new_errors), 1, new_errors)
                self.assertIn("anti_phishing.json", new_errors[0])
                self.assertIn("EDITED-TEXT", page())
                self.assertIn("EDITED-TEMPLATE", page())
                # A reload that finds it still broken says so again, the file and the problem too.
                server.signal(signal.SIGHUP)
                self.assertTrue(wait_until(lambda: len(server.err()) > errors_before + 1, 5))
                self.assertEqual(server.err()[errors_before + 1], new_errors[0])

                with open(translation, "w", encoding="utf-8") as f:
                    json.dump(dict(texts, Action="EDITED-AGAIN"), f)
                self.assertTrue(wait_until(lambda: "EDITED-AGAIN" in page(), 5))
                # The mend is said once; the error log's writer may write it after the page has changed.
                self.assertTrue(wait_until(lambda: any(line.startswith("blockpage: recovered: ") and
                                                       "anti_phishing.json" in line
                                                       for line in server.err()[errors_before:]), 5))
                errors_before = len(server.err())
                os.remove(template)
                os.mkdir(template)  # unreadable as a file
                self.assertTrue(wait_until(lambda: len(server.err()) > errors_before, 5))
                time.sleep(1.2)
                new_errors = server.err()[errors_before:]
                self.assertEqual(len(new_errors), 1, new_errors)
                self.assertIn("anti_phishing.html", new_errors[0])
                self.assertIn("EDITED-TEMPLATE", page())
                self.assertEqual(get(server.url + "anti-phishing?url=x&lang=de").status, 403)

                # Mended files, and a reload on SIGHUP.
                os.rmdir(template)
                with open(template, "w", encoding="utf-8") as f:
                    f.write(original)
                with open(translation, "w", encoding="utf-8") as f:
                    json.dump(dict(texts, Action="MENDED"), f)
                self.assertTrue(wait_until(lambda: "MENDED" in page() and "EDITED-TEMPLATE" not in page(), 5))
                server.signal(signal.SIGHUP)
                self.assertTrue(wait_until(lambda: "MENDED" in page(), 5))
                self.assertEqual(server.stop(), 0)

    def test_stop_answers_a_request_begun_and_closes_idle_connections(self):
        with Server("--quiet") as server:
            connect = lambda: socket.create_connection(("127.0.0.1", server.port), timeout=10)  # noqa: E731
            begun, idle, kept = connect(), connect(), connect()
            begun.sendall(b"GET /healthz HTTP/1.1\r\nHost: x\r\n")
            kept.sendall(b"GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n")
            self.assertIn(b"200 OK", kept.recv(4096))
            time.sleep(0.5)
            server.signal(signal.SIGTERM)
            for connection in (idle, kept):  # no request begun: closed at once
                self.assertEqual(connection.recv(4096), b"")
            begun.sendall(b"\r\n")
            answer = begun.recv(4096)
            self.assertTrue(answer.startswith(b"HTTP/1.1 200 OK"), answer)
            self.assertIn(b"Connection: close", answer)
            self.assertEqual(server.process.wait(20), 0, server.err())

    def test_stop_while_requests_are_in_flight(self):
        with Server("--quiet", "--threads", "4") as server:
            expected = len(get(server.url + "anti-phishing?url=inflight").body)
            urls = [server.url + "anti-phishing?url=inflight"] * 400
            clients = [subprocess.Popen(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code} %{size_download}\\n"] +
                                        [u for url in urls for u in (url, "-o", "/dev/null")],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL) for _ in range(6)]
            time.sleep(0.5)
            started = time.monotonic()
            server.signal(signal.SIGTERM)
            status = server.process.wait(30)
            self.assertLess(time.monotonic() - started, 10)
            self.assertEqual(status, 0, server.err())
            answered = 0
            for client in clients:
                out, _ = client.communicate(timeout=60)
                for line in out.decode().split("\n"):
                    if not line:
                        continue
                    code, size = line.split()
                    if code != "000":
                        answered += 1
                        self.assertEqual((code, int(size)), ("403", expected))
            self.assertGreater(answered, 0)
            self.assertFalse([line for line in server.err() if "live objects" in line])


class Help(unittest.TestCase):
    def test_help_says_all_of_it(self):
        from server_harness import TOOL
        text = subprocess.run([TOOL, "serve", "--help"], stdout=subprocess.PIPE, check=True).stdout.decode()
        for option in ["--listen", "--threads", "--templates", "--translations", "--module", "--default-lang",
                       "--sinkhole", "--status", "--quiet", "--max-connections", "Sec-Fetch-Dest"]:
            self.assertIn(option, text)
        self.assertNotIn("--strict", text)

    def test_bad_options_give_one_line(self):
        from server_harness import TOOL
        with tempfile.TemporaryDirectory() as empty, socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen(1)
            busy = "127.0.0.1:%d" % taken.getsockname()[1]
            rows = [
                # options, exit status, the line says
                (["--listen", "garbage"], 2, "--listen 'garbage': expected ADDR:PORT"),
                (["--listen", "127.0.0.1:65536"], 2, "the port must be a number 0-65535"),
                (["--listen", busy], 1, "cannot listen on " + busy),
                (["--threads", "0"], 2, "--threads: expected 1-256"),
                (["--status", "99"], 2, "--status: expected an HTTP status 200-599"),
                (["--sinkhole", "ads"], 2, "--sinkhole: unknown feature 'ads'"),
                # A default language without a folder would make every page that falls back to it a 500.
                (["--default-lang", "fr"], 2, "--default-lang 'fr': the translations folder"),
                (["--translations", empty], 2, "--default-lang 'en': the translations folder"),
                (["--strict"], 2, "--strict"),
            ]
            for options, status, says in rows:
                with self.subTest(options=options):
                    done = subprocess.run([TOOL, "serve", "--listen", "127.0.0.1:0"] + options, stdout=subprocess.PIPE,
                                          stderr=subprocess.PIPE, timeout=60)
                    lines = done.stderr.decode().splitlines()
                    self.assertEqual((done.returncode, len(lines)), (status, 1), lines)
                    self.assertIn(says, lines[0])
                    self.assertNotIn(b"listening on", done.stdout)


if __name__ == "__main__":
    if "--smoke" in sys.argv:
        sys.argv.remove("--smoke")
        suite = unittest.defaultTestLoader.loadTestsFromTestCase(Smoke)
        sys.exit(0 if unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful() else 1)
    unittest.main(verbosity=2)

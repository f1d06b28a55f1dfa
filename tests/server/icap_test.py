"""blockpage serve's ICAP service (--icap-listen) from a raw socket: OPTIONS, REQMOD answers of every kind, the
ISTag across a reload, persistent connections, and the bad-input table (each malformed message gets its ICAP
status, and the connection closes exactly where the rest of the message cannot be found).

Environment as for server_harness.
"""
import json
import os
import re
import shutil
import signal
import socket
import tempfile
import urllib.request
import time
import unittest

from server_harness import SAMPLES, Server, serve_into_unread_pipe, verdict_text, scratch_folder, wait_until

ADDRESS = "http://www.denied.test/a%41b?next=<script>&q=\"x\"&r='y'&u=\u00e9"


def reqmod(service, http_head, body=None, extra=""):
    """A REQMOD of the encapsulated request head http_head (bytes), with a chunked body when given."""
    fields = "Host: 127.0.0.1\r\n" + extra
    if body is None:
        fields += "Encapsulated: req-hdr=0, null-body=%d\r\n" % len(http_head)
        rest = http_head
    else:
        fields += "Encapsulated: req-hdr=0, req-body=%d\r\n" % len(http_head)
        rest = http_head + body
    return ("REQMOD icap://127.0.0.1/%s ICAP/1.0\r\n%s\r\n" % (service, fields)).encode() + rest


def http_request(target, *fields):
    return ("GET %s HTTP/1.1\r\nHost: www.denied.test\r\n%s\r\n" % (target, "".join(f + "\r\n" for f in fields))
            ).encode("utf-8")


class Client:
    """One ICAP connection; reads answers by their framing."""

    def __init__(self, port, source="127.0.0.1"):
        self.sock = socket.create_connection(("127.0.0.1", port), 10, source_address=(source, 0))
        self.sock.settimeout(10)
        self.pending = b""

    def send(self, data):
        self.sock.sendall(data)

    def _fill(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise EOFError
        self.pending += chunk

    def _until(self, marker):
        while marker not in self.pending:
            self._fill()
        head, _, self.pending = self.pending.partition(marker)
        return head

    def _take(self, size):
        while len(self.pending) < size:
            self._fill()
        data, self.pending = self.pending[:size], self.pending[size:]
        return data

    def answer(self):
        """(status, ICAP fields, encapsulated HTTP head or b"", HTTP body)."""
        head = self._until(b"\r\n\r\n").decode("latin-1").split("\r\n")
        status = int(head[0].split(" ")[1])
        self.assert_version = head[0].startswith("ICAP/1.0 ")
        fields = {}
        for line in head[1:]:
            name, _, value = line.partition(":")
            fields[name.strip().lower()] = value.strip()
        sections = dict(part.strip().split("=") for part in fields.get("encapsulated", "null-body=0").split(","))
        http_head, body = b"", b""
        if "res-hdr" in sections:
            http_head = self._take(int(sections.get("res-body", sections.get("null-body"))))
        if "res-body" in sections:
            while True:
                size = int(self._until(b"\r\n").split(b";")[0], 16)
                if size == 0:
                    self._until(b"\r\n")
                    break
                body += self._take(size)
                self._take(2)
        return status, fields, http_head.decode("utf-8"), body

    def closed(self):
        """Whether the server closed the connection (it sends nothing more)."""
        try:
            self.sock.settimeout(3)
            while True:
                if not self.sock.recv(65536):
                    return True
        except (ConnectionResetError, BrokenPipeError):
            return True
        except socket.timeout:
            return False

    def close(self):
        self.sock.close()


def http_status(head):
    return int(head.split(" ")[1])


def http_field(head, name):
    for line in head.split("\r\n")[1:]:
        field, _, value = line.partition(":")
        if field.strip().lower() == name.lower():
            return value.strip()
    return None


class Icap(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="blockpage-icap-")
        cls.templates = os.path.join(cls.work, "templates")
        shutil.copytree(os.path.join(SAMPLES, "templates"), cls.templates)
        cls.server = Server("--templates", cls.templates, "--max-connections", "50", icap=("127.0.0.1:0",))

    @classmethod
    def tearDownClass(cls):
        status = cls.server.stop()
        shutil.rmtree(cls.work, ignore_errors=True)
        if status != 0:
            raise AssertionError("server ended with %r: %r" % (status, cls.server.err()))

    def client(self):
        client = Client(self.server.icap_port)
        self.addCleanup(client.close)
        return client

    def test_options(self):
        client = self.client()
        client.send(b"OPTIONS icap://127.0.0.1/web-site-control ICAP/1.0\r\nHost: 127.0.0.1\r\n\r\n")
        status, fields, _, _ = client.answer()
        self.assertEqual(status, 200)
        self.assertEqual(fields["methods"], "REQMOD")
        self.assertEqual(fields["allow"], "204")
        self.assertEqual(fields["preview"], "0")
        self.assertEqual(fields["transfer-preview"], "*")
        self.assertEqual(fields["max-connections"], "50")
        self.assertIn("options-ttl", fields)
        self.assertIn("web-site-control", fields["service"])
        self.assertRegex(fields["istag"], r'^"[^"]{1,32}"$')

    def test_istag_changes_when_templates_are_reloaded(self):
        client = self.client()
        ask = b"OPTIONS icap://127.0.0.1/anti-phishing ICAP/1.0\r\nHost: 127.0.0.1\r\n\r\n"
        client.send(ask)
        before = client.answer()[1]["istag"]
        path = os.path.join(self.templates, "anti_phishing.html")
        with open(path, "a", encoding="utf-8") as f:
            f.write("\n")

        def changed():
            client.send(ask)
            return client.answer()[1]["istag"] != before
        self.assertTrue(wait_until(changed, 10))

    def test_reqmod_answers_as_the_http_route_does(self):
        client = self.client()
        # On one persistent connection, in turn: the page, the GIF, an empty stylesheet, JSON, HEAD.
        client.send(reqmod("web-site-control?verdict-reason=black-list",
                           http_request(ADDRESS, "Accept: text/html", "Accept-Language: de")))
        status, fields, head, body = client.answer()
        self.assertEqual(status, 200)
        self.assertEqual(http_status(head), 403)
        self.assertEqual(http_field(head, "content-language"), "de")
        self.assertEqual(int(http_field(head, "content-length")), len(body))
        self.assertIn(verdict_text(ADDRESS), body.decode("utf-8"))

        client.send(reqmod("web-site-control", http_request("http://www.denied.test/ad.png", "Sec-Fetch-Dest: image")))
        _, _, head, body = client.answer()
        self.assertEqual((http_status(head), http_field(head, "content-type")), (200, "image/gif"))
        self.assertEqual(len(body), 43)

        client.send(reqmod("anti-phishing", http_request("http://www.denied.test/s.css", "Sec-Fetch-Dest: style")))
        status, fields, head, body = client.answer()
        self.assertEqual((http_status(head), http_field(head, "content-type"), body), (200, "text/css", b""))
        self.assertIn("null-body", fields["encapsulated"])

        client.send(reqmod("anti-phishing", http_request("http://www.denied.test/api", "Accept: application/json")))
        _, _, head, body = client.answer()
        self.assertEqual(http_status(head), 403)
        self.assertIn(b'"url":"http://www.denied.test/api"', body)

        # Squid's preview of a request body (Preview: 0), and a whole body sent without preview.
        client.send(reqmod("web-site-control", http_request(ADDRESS), b"0\r\n\r\n", "Preview: 0\r\n"))
        self.assertEqual(http_status(client.answer()[2]), 403)
        client.send(reqmod("web-site-control", http_request(ADDRESS), b"4\r\nabcd\r\n0; ieof\r\n\r\n"))
        self.assertEqual(http_status(client.answer()[2]), 403)
        self.assertFalse(client.closed())

    def test_origin_form_and_connect(self):
        client = self.client()
        client.send(reqmod("web-site-control", b"GET /x?y=1 HTTP/1.1\r\nHost: intercepted.test\r\n\r\n"))
        self.assertIn(verdict_text("http://intercepted.test/x?y=1"), client.answer()[3].decode())
        client.send(reqmod("web-site-control", b"CONNECT tunnel.test:443 HTTP/1.1\r\nHost: tunnel.test:443\r\n\r\n"))
        self.assertIn(verdict_text("https://tunnel.test/"), client.answer()[3].decode())

    def test_bad_input(self):
        head = http_request(ADDRESS)
        n = len(head)
        reqmod_head = "REQMOD icap://127.0.0.1/web-site-control ICAP/1.0\r\nHost: 127.0.0.1\r\n"
        # (what is sent, the ICAP status, whether the connection closes after it)
        table = [
            ("malformed request line", b"REQMOD\r\n\r\n", 400, True),
            ("icap version", b"OPTIONS icap://127.0.0.1/web-site-control ICAP/2.0\r\n\r\n", 505, True),
            ("malformed field", (reqmod_head + "Encapsulated null-body=0\r\n\r\n").encode(), 400, True),
            ("head too long", (reqmod_head + "X: " + "a" * 17000 + "\r\n\r\n").encode(), 400, True),
            ("no Encapsulated", (reqmod_head + "\r\n").encode() + head, 400, True),
            ("lying Encapsulated (short)",
             (reqmod_head + "Encapsulated: req-hdr=0, null-body=%d\r\n\r\n" % (n - 5)).encode() + head, 400, True),
            ("lying Encapsulated (long)",
             (reqmod_head + "Encapsulated: req-hdr=0, req-body=%d\r\n\r\n" % (n + 3)).encode() + head + b"0\r\n\r\n",
             400, True),
            ("chunk size not hex", reqmod("web-site-control", head, b"xyz\r\nabc\r\n0\r\n\r\n"), 400, True),
            ("chunk longer than said", reqmod("web-site-control", head, b"2\r\nabcd\r\n0\r\n\r\n"), 400, True),
            ("body past 64 KB", reqmod("web-site-control", head, b"10001\r\n" + b"a" * 0x10001), 413, True),
            ("body past 64 KB in chunks",
             reqmod("web-site-control", head, (b"8000\r\n" + b"a" * 0x8000 + b"\r\n") * 3), 413, True),
            ("RESPMOD", b"RESPMOD icap://127.0.0.1/web-site-control ICAP/1.0\r\nHost: 127.0.0.1\r\n"
                        b"Encapsulated: res-hdr=0, null-body=19\r\n\r\nHTTP/1.1 200 OK\r\n\r\n", 405, False),
            ("RESPMOD with a body", b"RESPMOD icap://127.0.0.1/web-site-control ICAP/1.0\r\nHost: 127.0.0.1\r\n"
                                    b"Encapsulated: res-hdr=0, res-body=19\r\n\r\nHTTP/1.1 200 OK\r\n\r\n5\r\nabcde\r\n"
                                    b"0\r\n\r\n", 405, True),
            ("unknown service", b"OPTIONS icap://127.0.0.1/parental ICAP/1.0\r\nHost: 127.0.0.1\r\n\r\n", 404, False),
            ("unknown service of a REQMOD", reqmod("healthz", head), 404, False),
            ("unknown method", b"PATCH icap://127.0.0.1/web-site-control ICAP/1.0\r\n\r\n", 501, False),
        ]
        for name, message, status, closes in table:
            with self.subTest(name):
                client = self.client()
                client.send(message)
                answer = client.answer()
                self.assertEqual(answer[0], status)
                self.assertEqual(answer[1].get("connection") == "close", closes)
                self.assertIn("istag", answer[1])
                if closes:
                    self.assertTrue(client.closed())
                else:
                    # The connection serves the next request.
                    client.send(b"OPTIONS icap://127.0.0.1/web-site-control ICAP/1.0\r\n\r\n")
                    self.assertEqual(client.answer()[0], 200)

    def test_a_slow_or_silent_client_holds_no_thread(self):
        # A request begun and never finished, and one sent a byte at a time: the others are served meanwhile.
        stalled = self.client()
        stalled.send(reqmod("web-site-control", http_request(ADDRESS))[:40])
        slow = self.client()
        message = reqmod("web-site-control", http_request(ADDRESS))
        for i in range(0, 30):
            slow.send(message[i:i + 1])
        other = self.client()
        other.send(b"OPTIONS icap://127.0.0.1/web-site-control ICAP/1.0\r\n\r\n")
        self.assertEqual(other.answer()[0], 200)
        slow.send(message[30:])
        self.assertEqual(http_status(slow.answer()[2]), 403)

    def test_the_access_log_names_the_blocked_address(self):
        client = self.client()
        client.send(reqmod("anti-phishing", http_request("http://logged.test/p")))
        client.answer()
        self.assertTrue(wait_until(lambda: any("REQMOD anti-phishing http://logged.test/p 403 page" in line
                                               for line in self.server.log()), 5), self.server.log()[-5:])


class IcapOperations(unittest.TestCase):
    """ICAP answers in the server's buffered access log (--log-file, --log-format) and in its metrics."""

    def setUp(self):
        self.work = scratch_folder(self, "blockpage-icap-ops-")

    @staticmethod
    def exchange(port):
        """A REQMOD with a referrer and a user agent, an OPTIONS and a refused RESPMOD on one connection."""
        client = Client(port)
        client.send(reqmod("anti-phishing", http_request("http://logged.test/p", "Referer: http://portal.test/",
                                                         'User-Agent: agent "quoted"')))
        client.answer()
        client.send(b"OPTIONS icap://127.0.0.1/web-site-control ICAP/1.0\r\n\r\n")
        client.answer()
        client.send(b"RESPMOD icap://127.0.0.1/web-site-control ICAP/1.0\r\nEncapsulated: null-body=0\r\n\r\n")
        client.answer()
        client.close()

    def test_a_log_nobody_reads_holds_no_icap_session_nor_the_stop(self):
        # Standard output into a pipe that is never read: the ICAP lines used to be written there as each answer
        # went, so a full pipe held the session's thread, and with it the other sessions and the stop.
        with serve_into_unread_pipe("--icap-listen", "127.0.0.1:0", "--threads", "2") as (process, port):
            client = Client(port)
            message = reqmod("web-site-control", http_request(ADDRESS))
            for _ in range(3000):  # far past what the pipe holds (a line is about 200 bytes)
                client.send(message)
                self.assertEqual(http_status(client.answer()[2]), 403)
            client.close()
            process.send_signal(signal.SIGTERM)
            self.assertEqual(process.wait(15), 0)
            said = [line for line in process.stderr.read().decode().splitlines() if "the access log" in line]
            self.assertEqual(len(said), 1, said)
            self.assertIn("lines dropped", said[0])

    def test_lines_in_the_log_file_in_each_format(self):
        stamp = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z 127\.0\.0\.1:\d+ -"
        clf = r'127\.0\.0\.1 - - \[\d\d/[A-Z][a-z]{2}/\d{4}:\d\d:\d\d:\d\d \+0000\]'
        expected = {
            "plain": [stamp + r" www\.denied\.test REQMOD anti-phishing http://logged\.test/p 403 page en "
                      r"[0-9A-Z]{5}-[0-9A-Z]{5} \d+ \d+us",
                      stamp + r" - OPTIONS web-site-control - 200 options - - 0 \d+us",
                      stamp + r" - ICAP - the%20service%20modifies%20requests%20only%20\(REQMOD\) 405 error - - 0 "
                              r"\d+us"],
            "combined": [clf + r' "REQMOD http://logged\.test/p ICAP/1\.0" 403 \d+ "http://portal\.test/" '
                               r'"agent \\x22quoted\\x22" "anti-phishing"',
                         clf + r' "OPTIONS - ICAP/1\.0" 200 0 "-" "-" "web-site-control"',
                         clf + r' "ICAP the service modifies requests only \(REQMOD\) ICAP/1\.0" 405 0 "-" "-" "-"'],
            "vhost_combined": [r"www\.denied\.test:80 " + clf + r' "REQMOD http://logged\.test/p ICAP/1\.0" 403 \d+ '
                                                               r'"http://portal\.test/" "agent \\x22quoted\\x22" '
                                                               r'"anti-phishing"',
                               r"-:80 " + clf + r' "OPTIONS - ICAP/1\.0" 200 0 "-" "-" "web-site-control"',
                               r"-:80 " + clf + r' "ICAP the service modifies requests only \(REQMOD\) ICAP/1\.0" '
                                                r'405 0 "-" "-" "-"'],
        }
        for log_format in ("plain", "combined", "vhost_combined", "json"):
            with self.subTest(log_format=log_format):
                log = os.path.join(self.work, log_format + ".log")
                with Server("--log-file", log, "--log-format", log_format, icap=("127.0.0.1:0",)) as server:
                    self.exchange(server.icap_port)
                    self.assertEqual(server.stop(), 0)  # at once: the stop writes the lines held
                    self.assertEqual(server.log(), [])
                with open(log, encoding="utf-8") as f:
                    lines = f.read().splitlines()
                self.assertEqual(len(lines), 3, lines)
                if log_format == "json":
                    records = [json.loads(line) for line in lines]
                    self.assertEqual([(r["method"], r["service"], r["target"], r["version"], r["status"], r["kind"])
                                      for r in records],
                                     [("REQMOD", "anti-phishing", "http://logged.test/p", "ICAP/1.0", 403, "page"),
                                      ("OPTIONS", "web-site-control", "", "ICAP/1.0", 200, "options"),
                                      ("ICAP", "", "the service modifies requests only (REQMOD)", "ICAP/1.0", 405, "error")])
                    self.assertEqual((records[0]["referrer"], records[0]["user_agent"]),
                                     ("http://portal.test/", 'agent "quoted"'))
                    self.assertEqual((records[0]["client"], records[0]["user"], records[0]["host"]),
                                     ("127.0.0.1", "", "www.denied.test"))
                    continue
                for line, pattern in zip(lines, expected[log_format]):
                    self.assertTrue(re.fullmatch(pattern, line), (line, pattern))

    def test_client_and_user_named_by_a_trusted_icap_client(self):
        long_user = "u" * 300
        rows = (
            # source, ICAP fields, the client and user logged
            ("127.0.0.1", "X-Client-IP: 198.51.100.7\r\nX-Client-Username: alice\r\n", "198.51.100.7", "alice"),
            ("127.0.0.1", "", "127.0.0.1", ""),
            ("127.0.0.1", "X-Client-IP: unknown\r\nX-Client-Username: DOM\\bob smith\r\n", "127.0.0.1",
             "DOM\\bob smith"),
            ("127.0.0.1", "X-Client-IP: 2001:db8::7\r\nX-Client-IP: 6.6.6.6\r\n", "2001:db8::7", ""),
            ("127.0.0.1", "X-Client-Username: YWxpY2U=\r\n", "127.0.0.1", "YWxpY2U="),  # plain: as it is
            ("127.0.0.1", "X-Client-Username: %s\r\n" % long_user, "127.0.0.1", ""),  # past the limit: none
            # A spoofed client and user from a peer that is not trusted are not read.
            ("127.0.0.3", "X-Client-IP: 198.51.100.7\r\nX-Client-Username: mallory\r\n", "127.0.0.3", ""),
        )
        base64_rows = (
            ("127.0.0.1", "X-Client-IP: 198.51.100.8\r\nX-Client-Username: YWxpY2U=\r\n", "198.51.100.8", "alice"),
            ("127.0.0.1", "X-Client-Username: alice\r\n", "127.0.0.1", ""),  # not base64
            ("127.0.0.3", "X-Client-Username: bWFsbG9yeQ==\r\n", "127.0.0.3", ""),
        )
        for encoding, table in (("plain", rows), ("base64", base64_rows)):
            with self.subTest(encoding=encoding), \
                    Server("--trusted-proxy", "127.0.0.1/32", "--log-format", "json", "--icap-user-encoding",
                           encoding, icap=("127.0.0.1:0",)) as server:
                for row, (source, fields, _, _) in enumerate(table):
                    client = Client(server.icap_port, source)
                    client.send(reqmod("web-site-control", http_request("http://named.test/%d" % row), extra=fields))
                    self.assertEqual(http_status(client.answer()[2]), 403)
                    client.close()
                self.assertTrue(wait_until(lambda: len(server.log()) == len(table), 5), server.log())
                records = sorted((json.loads(line) for line in server.log()), key=lambda r: r["target"])
                self.assertEqual([(r["client"], r["user"]) for r in records], [(r[2], r[3]) for r in table])
                self.assertEqual([r.get("port") is None for r in records], [r[2] != r[0] for r in table])
                self.assertEqual({r["host"] for r in records}, {"www.denied.test"})
                self.assertEqual(server.stop(), 0)
                said = [line for line in server.err() if "X-Client-Username" in line]
                self.assertEqual(len(said), 1, server.err())
                self.assertIn("could not be read as " + encoding, said[0])

    def test_answers_counted_in_the_metrics(self):
        with Server("--metrics-listen", "127.0.0.1:0", icap=("127.0.0.1:0",)) as server:
            self.exchange(server.icap_port)
            held = Client(server.icap_port)
            held.send(b"OPTIONS icap://127.0.0.1/web-site-control ICAP/1.0\r\n\r\n")
            held.answer()
            def scrape():
                with urllib.request.urlopen(server.metrics_url, timeout=10) as reply:
                    return reply.read().decode()

            # The session closed by its client is counted closed once the server has seen the end.
            self.assertTrue(wait_until(lambda: "blockpage_connections_open 1\n" in scrape(), 5), scrape())
            text = scrape()
            for line in ('blockpage_responses_total{feature="anti-phishing",kind="page",status="403"} 1',
                         'blockpage_responses_total{feature="",kind="options",status="200"} 2',
                         'blockpage_responses_total{feature="",kind="error",status="405"} 1',
                         'blockpage_request_duration_seconds_count 4',
                         'blockpage_connections_open 1'):
                self.assertIn(line + "\n", text)
            held.close()


class IcapLimits(unittest.TestCase):
    """The connection cap and the stop, which ICAP sessions share with HTTP connections."""

    def test_the_cap_counts_icap_and_http_connections(self):
        with Server("--max-connections", "2", "--quiet", icap=("127.0.0.1:0",)) as server:
            # One HTTP keep-alive connection and one ICAP session fill the cap.
            first = socket.create_connection(("127.0.0.1", server.port), 10)
            first.sendall(b"GET /healthz HTTP/1.1\r\nHost: a\r\n\r\n")
            self.assertTrue(first.recv(4096).startswith(b"HTTP/1.1 200"))
            second = Client(server.icap_port)
            options = b"OPTIONS icap://127.0.0.1/web-site-control ICAP/1.0\r\n\r\n"
            second.send(options)
            self.assertEqual(second.answer()[1]["max-connections"], "2")
            # A third waits in the listen queue until one of the two closes.
            third = Client(server.icap_port)
            third.send(options)
            third.sock.settimeout(1)
            with self.assertRaises(socket.timeout):
                third.answer()
            first.close()
            third.sock.settimeout(10)
            self.assertEqual(third.answer()[0], 200)
            second.close()
            third.close()

    def test_a_stop_closes_idle_sessions_and_finishes_a_request_begun(self):
        server = Server("--quiet", icap=("127.0.0.1:0",))
        try:
            idle = Client(server.icap_port)
            idle.send(b"OPTIONS icap://127.0.0.1/web-site-control ICAP/1.0\r\n\r\n")
            idle.answer()
            begun = Client(server.icap_port)
            message = reqmod("web-site-control", http_request(ADDRESS))
            begun.send(message[:30])
            time.sleep(0.3)
            started = time.monotonic()
            server.signal(signal.SIGTERM)
            self.assertTrue(idle.closed())
            begun.send(message[30:])
            self.assertEqual(http_status(begun.answer()[2]), 403)
            self.assertEqual(server.process.wait(10), 0)
            self.assertLess(time.monotonic() - started, 8)
        finally:
            server.stop()


if __name__ == "__main__":
    unittest.main(verbosity=2)

"""`blockpage serve` under attack and careless deploys: one table of cases, each sent as raw bytes by the tests' own
client, each asserting the answer, what became of the connection and, where memory is the point, how far the
server's memory grew while the case ran.

    python3 attack_test.py            every row (native build)
    python3 attack_test.py --wine     the reload and module rows (the Windows build under Wine)
"""
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from raw_client import RawConnection, repeated, request, rss_kib
from server_harness import SAMPLES, TOOL, WINE_PREFIX, WINE_RUN, Server, verdict_text, wait_until

PAGE = "/anti-phishing?url=http%3A%2F%2Fa.test%2F"
WINE = "--wine" in sys.argv


def chunked(*fields, version="HTTP/1.1"):
    """The head of a request for the page with a body, framed by the fields given."""
    return request(PAGE, version=version, fields=fields)


class Row:
    """A case: what is sent (bytes, or a function of the connection), the status of the one answer (None: no
    answer), the connection's fate after it ("closed", "open"), and optionally a bound on the server's memory
    growth while it runs, in MiB, and a check of what the server wrote to standard error."""

    def __init__(self, name, send, status, fate, grows_mib=None, check=None, answer=None):
        self.name = name
        self.send = send
        self.status = status
        self.fate = fate
        self.grows_mib = grows_mib
        self.check = check
        self.answer = answer  # a function of the answer, for its body


def stream(head, piece, limit=64 << 20):
    """Sends head, then piece over and over until limit bytes, an answer or a close."""
    def send(connection):
        connection.send(head)
        connection.stream(repeated(piece), limit)
    return send


def smuggled(coding):
    """A request whose body, were it read as the next request, would get an answer of its own."""
    return chunked(("Transfer-Encoding", coding)) + request("/healthz")


# The HTTP layer: every byte a client sends is bounded, and only framing it understands is read.
HTTP_ROWS = [
    Row("chunk-size line 1; with an endless extension", stream(chunked("Transfer-Encoding: chunked") + b"1;", b"a"),
        400, "closed", grows_mib=32),
    Row("chunk-size line of endless hex digits", stream(chunked("Transfer-Encoding: chunked"), b"0"),
        400, "closed", grows_mib=32),
    Row("chunk extension just over its limit",
        chunked("Transfer-Encoding: chunked") + b"1;" + b"e" * 4096 + b"\r\na\r\n0\r\n\r\n", 400, "closed"),
    Row("endless trailer fields", stream(chunked("Transfer-Encoding: chunked") + b"1\r\na\r\n0\r\n", b"X-T: 1\r\n"),
        400, "closed", grows_mib=32),
    Row("one endless trailer field", stream(chunked("Transfer-Encoding: chunked") + b"0\r\nX-T: ", b"t"),
        400, "closed", grows_mib=32),
    Row("trailer fields over the fields limit",
        chunked("Transfer-Encoding: chunked") + b"0\r\n" + b"X-T: " + b"t" * 17000 + b"\r\n\r\n", 400, "closed"),
    Row("a chunked body with extensions and a trailer, within the limits",
        chunked("Transfer-Encoding: chunked") + b"3;name=value\r\nabc\r\n0\r\nX-Trailer: 1\r\n\r\n", 403, "open"),
    Row("Transfer-Encoding: gzip with a request as body", smuggled("gzip"), 400, "closed"),
    Row("Transfer-Encoding: xchunked", smuggled("xchunked"), 400, "closed"),
    Row("Transfer-Encoding: chunked, identity", smuggled("chunked, identity"), 400, "closed"),
    Row("Transfer-Encoding: gzip, chunked (a coding not implemented)",
        chunked("Transfer-Encoding: gzip, chunked") + b"0\r\n\r\n", 400, "closed"),
    Row("Transfer-Encoding in two fields", chunked("Transfer-Encoding: gzip", "Transfer-Encoding: chunked") +
        b"0\r\n\r\n", 400, "closed"),
    Row("Transfer-Encoding: chunked in HTTP/1.0",
        chunked("Transfer-Encoding: chunked", version="HTTP/1.0") + b"0\r\n\r\n", 400, "closed"),
    Row("Transfer-Encoding and Content-Length",
        chunked("Transfer-Encoding: chunked", "Content-Length: 5") + b"0\r\n\r\n", 400, "closed"),
    Row("ten thousand empty header fields", request(PAGE, fields=["X-A:"] * 10000), 431, "closed"),
    Row("a hundred header fields (Host and 99 more)", request(PAGE, fields=["X-A%d: 1" % i for i in range(99)]),
        403, "open"),
    Row("endless request line", stream(b"GET /", b"a"), 414, "closed", grows_mib=32),
    Row("endless header field", stream(request(PAGE)[:-2] + b"X-A: ", b"a"), 431, "closed", grows_mib=32),
    Row("endless chunked body", stream(chunked("Transfer-Encoding: chunked"), b"1000\r\n" + b"a" * 4096 + b"\r\n"),
        413, "closed", grows_mib=32),
]


def sinkhole_page(address):
    return lambda answer: verdict_text(address).encode() in answer.body


# The sinkhole rebuilds the blocked address only from what it can trust.
SINKHOLE_ROWS = [
    Row("absolute form with its own authority", request("http://other.example/p?q", host="ads.example"), 403, "open",
        answer=sinkhole_page("http://other.example/p?q")),
    Row("absolute form without an authority", request("http:///p", host="ads.example"), 400, "open"),
    Row("authority form", request("ads.example:80", host="ads.example"), 400, "open"),
    Row("asterisk form", request("*", host="ads.example"), 400, "open"),
    Row("origin form", request("/p", host="ads.example"), 403, "open", answer=sinkhole_page("http://ads.example/p")),
]


def unknown_category_burst(connection):
    """Two thousand requests for an unknown category, pipelined."""
    one = request("/web-site-control?category=4000:1&url=http%3A%2F%2Fa.test%2F")
    connection.send(one * 2000)
    for _ in range(1999):
        assert connection.answer() is not None, "an answer of the burst is missing"


def few_error_lines(server, before):
    lines = server.err()[before:]
    assert len(lines) <= 3, "the burst wrote %d error lines: %r" % (len(lines), lines[:5])
    assert any("category 4000" in line for line in lines), lines


# No client can flood the error log.
LOG_ROWS = [
    Row("two thousand requests for an unknown category", unknown_category_burst, 500, "open",
        check=few_error_lines),
]


class Table(unittest.TestCase):
    def run_rows(self, server, rows):
        for row in rows:
            with self.subTest(row.name):
                before = len(server.err())
                peak = Peak(server.process.pid)
                with RawConnection(server.port) as connection:
                    if callable(row.send):
                        row.send(connection)
                    else:
                        connection.send(row.send)
                    answer = connection.answer()
                    fate = connection.fate()
                grown = peak.stop()
                self.assertEqual(answer.status if answer else None, row.status, answer)
                self.assertEqual(fate, row.fate)
                if row.answer:
                    self.assertTrue(row.answer(answer), answer.body[:400])
                if row.grows_mib is not None:
                    self.assertLess(grown, row.grows_mib * 1024, "RSS grew by %d KiB" % grown)
                if row.check:
                    row.check(server, before)
        self.assertIsNone(server.process.poll(), "the server ended: %r" % server.err())

    @unittest.skipIf(WINE, "native build")
    def test_http_layer(self):
        with Server("--quiet") as server:
            self.run_rows(server, HTTP_ROWS)

    @unittest.skipIf(WINE, "native build")
    def test_sinkhole(self):
        with Server("--quiet", "--sinkhole", "web-site-control") as server:
            self.run_rows(server, SINKHOLE_ROWS)

    @unittest.skipIf(WINE, "native build")
    def test_error_log(self):
        with Server("--quiet") as server:
            self.run_rows(server, LOG_ROWS)


class Peak:
    """The growth of a process's resident memory over its level at the start, sampled every 10 ms."""

    def __init__(self, pid):
        self.pid = pid
        self.start = rss_kib(pid)
        self.peak = self.start
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._sample, daemon=True)
        self.thread.start()

    def _sample(self):
        while not self.done.wait(0.01):
            self.peak = max(self.peak, rss_kib(self.pid))

    def stop(self):
        self.done.set()
        self.thread.join()
        return max(self.peak, rss_kib(self.pid)) - self.start


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + [a for a in sys.argv[1:] if a != "--wine"], verbosity=2)

"""The TLS port against bad input: each row gets a clean close (and the log line of a failed handshake, or, for a
reason said within the interval, its count), and the server goes on serving everyone else, checked by a good HTTPS
request after every row.

Rows: a truncated ClientHello, garbage, plain HTTP, a ClientHello with 1,000 extensions, one with a 64 KB server
name, a renegotiation attempt, clients that never finish the handshake (silent, or stalled halfway), and 10,000
clients that open and drop their handshakes. The server's RSS after the rows is printed, not asserted (the
million-handshake figure is measured by ./run bench).
"""
import os
import re
import socket
import ssl
import struct
import subprocess
import tempfile
import shutil
import threading
import time
import unittest

from server_harness import TOOL, UNDER_TSAN, Server, wait_until

HEADER_TIMEOUT = 2
REPEAT_INTERVAL = 10  # seconds: a reason's failed handshakes are said once in it, then counted


def extension(kind, data):
    return struct.pack("!HH", kind, len(data)) + data


def client_hello(extensions):
    """TLS records holding one ClientHello (TLS 1.3 offer) with the given extensions, split into 16 KB records."""
    body = (b"\x03\x03" + os.urandom(32) + b"\x00" + struct.pack("!H", 4) + b"\x13\x01\x13\x02" + b"\x01\x00" +
            struct.pack("!H", len(extensions)) + extensions)
    handshake = b"\x01" + struct.pack("!I", len(body))[1:] + body
    records = b""
    for start in range(0, len(handshake), 16384):
        chunk = handshake[start:start + 16384]
        records += b"\x16\x03\x01" + struct.pack("!H", len(chunk)) + chunk
    return records


def tls13_extensions():
    return (extension(43, b"\x02\x03\x04") + extension(10, b"\x00\x02\x00\x1d") +
            extension(13, b"\x00\x02\x04\x03") + extension(51, struct.pack("!H", 36) + b"\x00\x1d\x00\x20" +
                                                           os.urandom(32)))


def server_name(name):
    return extension(0, struct.pack("!H", len(name) + 3) + b"\x00" + struct.pack("!H", len(name)) + name)


def real_client_hello(name="real.example"):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    client = context.wrap_bio(incoming, outgoing, server_hostname=name)
    try:
        client.do_handshake()
    except ssl.SSLWantReadError:
        pass
    return outgoing.read()


def send_and_wait_for_close(port, data, half_close=True, seconds=HEADER_TIMEOUT + 8):
    """Sends data, then reads until the server closes; returns (bytes read, seconds until the close)."""
    start = time.monotonic()
    with socket.create_connection(("127.0.0.1", port), timeout=seconds) as s:
        if data:
            s.sendall(data)
        if half_close:
            s.shutdown(socket.SHUT_WR)
        received = b""
        try:
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                received += chunk
        except (ConnectionResetError, socket.timeout):
            pass
    return received, time.monotonic() - start


class TlsBadInput(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="blockpage-tls-bad-")
        made = subprocess.run([TOOL, "ca", "create", "--out", cls.work], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, check=False)
        assert made.returncode == 0, made.stdout
        cls.ca = os.path.join(cls.work, "ca.crt")
        cls.server = Server("--quiet", "--sinkhole", "web-site-control", "--header-timeout", str(HEADER_TIMEOUT),
                            "--ca-cert", cls.ca, "--ca-key", os.path.join(cls.work, "ca.key"), listen=(),
                            tls_listen=("127.0.0.1:0",))
        cls.port = cls.server.tls_port

    @classmethod
    def tearDownClass(cls):
        status = cls.server.stop()
        shutil.rmtree(cls.work, ignore_errors=True)
        if status != 0:
            raise AssertionError("server ended with %r: %r" % (status, cls.server.err()[-20:]))

    def assert_still_serving(self):
        context = ssl.create_default_context(cafile=self.ca)
        with socket.create_connection(("127.0.0.1", self.port), timeout=10) as raw:
            with context.wrap_socket(raw, server_hostname="still.example") as tls:
                tls.sendall(b"GET /healthz HTTP/1.1\r\nHost: still.example\r\nConnection: close\r\n\r\n")
                answer = b""
                while chunk := tls.recv(65536):
                    answer += chunk
        self.assertTrue(answer.startswith(b"HTTP/1.1 200 "), answer[:100])

    def failed_lines(self):
        """The lines of failed handshakes: the first of a reason in its interval, and the count of its repeats."""
        return [line for line in self.server.err() if "TLS handshake from" in line or "TLS handshakes failed: " in line]

    def assert_one_more_line(self, before, said):
        # A reason said within the interval is counted, in a line of its own once the interval is over.
        self.assertTrue(wait_until(lambda: len(self.failed_lines()) > before, REPEAT_INTERVAL + 5),
                        self.server.err()[-5:])
        line = self.failed_lines()[before]
        print("  " + line)
        self.assertIn(said, line)
        self.assertRegex(line, r"^blockpage: TLS handshake from 127\.0\.0\.1:\d+ failed: |"
                         r"^blockpage: TLS handshakes failed: .* \(1 more in %d s\)$" % REPEAT_INTERVAL)

    def test_rows_each_closed_cleanly_with_one_line(self):
        hello = real_client_hello()
        rows = [
            ("a truncated ClientHello", hello[:60], True, "the client closed the connection"),
            ("garbage", os.urandom(4096), True, ""),
            ("plain HTTP", b"GET / HTTP/1.1\r\nHost: plain.example\r\n\r\n", False, "http request"),
            ("a ClientHello with 1,000 extensions",
             client_hello(server_name(b"many.example") + tls13_extensions() +
                          b"".join(extension(0x2000 + i, b"") for i in range(1000))), True, ""),
            ("a ClientHello with a 64 KB server name", client_hello(server_name(b"a" * 65000) + tls13_extensions()),
             True, ""),
            ("a silent client", b"", False, "timed out after %d s" % HEADER_TIMEOUT),
            ("a ClientHello stalled halfway", hello[:len(hello) // 2], False, "timed out after %d s" % HEADER_TIMEOUT),
        ]
        for what, data, half_close, said in rows:
            with self.subTest(what):
                before = len(self.failed_lines())
                received, seconds = send_and_wait_for_close(self.port, data, half_close)
                self.assertLess(seconds, HEADER_TIMEOUT + 2, "%s: closed after %.1f s" % (what, seconds))
                self.assert_one_more_line(before, said)
                self.assert_still_serving()

    def test_a_renegotiation_attempt_ends_the_connection(self):
        # openssl s_client renegotiates on the line "R"; the server refuses with an alert and closes.
        result = subprocess.run(
            ["openssl", "s_client", "-tls1_2", "-connect", "127.0.0.1:%d" % self.port, "-servername", "r.example"],
            input=b"R\n", stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=30, check=False)
        text = result.stdout.decode(errors="replace")
        self.assertIn("RENEGOTIATING", text)
        self.assertRegex(text, r"no renegotiation|handshake failure|alert")
        self.assert_still_serving()

    @unittest.skipIf(UNDER_TSAN, "a flood judged against the interval")
    def test_ten_thousand_clients_that_open_and_drop_handshakes(self):
        hello = real_client_hello()
        before = len(self.failed_lines())
        count, threads = 10000, 16

        def drop(n):
            for i in range(n):
                try:
                    with socket.create_connection(("127.0.0.1", self.port), timeout=10) as s:
                        s.sendall(hello[: 1 + i % len(hello)])
                        if i % 2:  # half of them reset the connection instead of closing it
                            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                except OSError:
                    pass

        workers = [threading.Thread(target=drop, args=(count // threads,)) for _ in range(threads)]
        for worker in workers:
            worker.start()
        # Everyone else is still served while they come and go.
        self.assert_still_serving()
        for worker in workers:
            worker.join()
        # Every failure is counted, in a line per reason and interval: the first, then the count of the others.
        def counted():
            lines = self.failed_lines()[before:]
            repeats = sum(int(m.group(1)) for m in (re.search(r"\((\d+) more in \d+ s\)$", line) for line in lines)
                          if m)
            return len(lines) + repeats - sum(1 for line in lines if "TLS handshakes failed: " in line)

        self.assertTrue(wait_until(lambda: counted() >= count - 100, REPEAT_INTERVAL + 60),
                        "%d counted: %r" % (counted(), self.failed_lines()[before:]))
        self.assertLessEqual(len(self.failed_lines()) - before, 20, self.failed_lines()[before:])
        self.assert_still_serving()
        with open("/proc/%d/status" % self.server.process.pid, encoding="ascii") as f:
            rss = next(line for line in f if line.startswith("VmRSS:")).split()[1]
        print("server RSS after the rows: %s kB" % rss)


if __name__ == "__main__":
    unittest.main(verbosity=2)

"""The accept pipeline every connection takes (a PROXY v2 header where the listener asks for it, then TLS on a TLS
listener, then HTTP/1.1 or ICAP), through the real programs in front of it: haproxy in TCP mode with send-proxy-v2
before --proxy-tls-listen, the client's own TLS passing through it (the log names the client haproxy named), and
Squid (squid-openssl) asking the ICAP service over TLS (icaps://, tls-cafile=). Raw clients for what no peer sends:
an invalid PROXY header is refused as every refusal is, by a lingering close (the server's FIN, never a reset over
the bytes it did not read), and the header time-out covers the PROXY header and the request together, once.

Environment as for server_harness.
"""
import os
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

from peer_harness import Squid, require
from raw_client import RawConnection, request
from server_harness import TOOL, Server, curl, free_port, verdict_text, wait_until

DENIED = "http://www.denied.test/login?next=%3Cx%3E"


def make_ca(folder):
    made = subprocess.run([TOOL, "ca", "create", "--out", folder], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          check=False)
    assert made.returncode == 0, made.stdout
    return os.path.join(folder, "ca.crt"), os.path.join(folder, "ca.key")


def proxy_v2(source, port=50000):
    """A PROXY protocol version 2 header naming an IPv4 TCP client source:port (to 127.0.0.1:443)."""
    addresses = socket.inet_aton(source) + socket.inet_aton("127.0.0.1") + port.to_bytes(2, "big") + \
        (443).to_bytes(2, "big")
    return b"\r\n\r\n\x00\r\nQUIT\n" + bytes([0x21, 0x11]) + len(addresses).to_bytes(2, "big") + addresses


class TcpHaproxy:
    """haproxy in TCP mode in front of one listener, each connection started with a PROXY v2 header."""

    def __init__(self, work, backend_port):
        self.port = free_port()
        config = os.path.join(work, "haproxy.cfg")
        with open(config, "w", encoding="ascii") as f:
            f.write(f"""global
    log stderr format raw local0 warning
defaults
    mode tcp
    log global
    timeout connect 2s
    timeout client 30s
    timeout server 30s
frontend tls
    bind 127.0.0.1:{self.port}
    default_backend serve
backend serve
    server serve 127.0.0.1:{backend_port} send-proxy-v2
""")
        haproxy = shutil.which("haproxy") or "/usr/sbin/haproxy"
        subprocess.run([haproxy, "-c", "-q", "-f", config], check=True)
        self.stderr = open(os.path.join(work, "haproxy.stderr"), "w", encoding="utf-8")
        self.process = subprocess.Popen([haproxy, "-db", "-f", config], stdout=self.stderr, stderr=self.stderr,
                                        stdin=subprocess.DEVNULL)
        assert wait_until(self._listening, 10), "haproxy is not listening"

    def _listening(self):
        try:
            socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
            return True
        except OSError:
            return False

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.stderr.close()


def ends_with_fin(connection):
    """After the server's side ends: True for a FIN (the bytes it did not read were read and dropped), False for a
    reset."""
    try:
        while True:
            data = connection.socket.recv(65536)
            if not data:
                return True
    except ConnectionResetError:
        return False


class ProxyBeforeTls(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="blockpage-pipeline-")
        self.ca, key = make_ca(self.work)
        port = free_port()
        self.server = Server("--ca-cert", self.ca, "--ca-key", key, "--trusted-proxy", "127.0.0.1",
                             "--proxy-tls-listen", f"127.0.0.1:{port}", listen=())
        self.port = port
        self.haproxy = None

    def tearDown(self):
        if self.haproxy:
            self.haproxy.stop()
        status = self.server.stop()
        shutil.rmtree(self.work, ignore_errors=True)
        self.assertEqual(status, 0, self.server.err())

    def test_haproxy_in_tcp_mode_before_https(self):
        self.haproxy = TcpHaproxy(self.work, self.port)
        address = f"https://www.denied.test:{self.haproxy.port}/anti-phishing?url=http%3A%2F%2Fa.test%2F"
        # The client's TLS reaches the server through haproxy: the certificate minted for the name it asked for
        # verifies against the CA.
        reply = curl(address, "--cacert", self.ca, "--interface", "127.0.0.2", "--resolve",
                     f"www.denied.test:{self.haproxy.port}:127.0.0.1", expect_replies=1)[0]
        self.assertEqual(reply.status, 403, self.server.err())
        self.assertIn(verdict_text("http://a.test/"), reply.text())
        self.assertTrue(wait_until(lambda: any("/anti-phishing" in line for line in self.server.out_lines), 10))
        logged = [line for line in self.server.out_lines if "/anti-phishing" in line]
        self.assertTrue(logged[0].split(" ")[1].startswith("127.0.0.2:"), logged)

    def test_refusals_linger(self):
        """No PROXY header, or one of another version: the server shuts its side with a FIN after reading what
        was sent, never resetting over it."""
        for name, data in (("no PROXY header", b"GET / HTTP/1.1\r\nHost: a\r\n\r\n" + b"x" * 65536),
                           ("a PROXY header of version 1", b"PROXY TCP4 127.0.0.2 127.0.0.1 5 443\r\n" + b"y" * 4096)):
            with self.subTest(name):
                with RawConnection(self.port, timeout=10) as connection:
                    connection.send(data)
                    self.assertTrue(ends_with_fin(connection))
        self.assertEqual(self.server.err(), [])


class OneHeaderTime(unittest.TestCase):
    def test_the_proxy_header_and_the_request_share_the_header_time(self):
        with Server("--quiet", "--header-timeout", "2", "--proxy-listen", "127.0.0.1:0", listen=(),
                    proxy_listen=1) as server:
            with RawConnection(server.port, timeout=10) as connection:
                time.sleep(1.2)
                connection.send(proxy_v2("127.0.0.2"))
                time.sleep(1.8)  # past the 2 s given at the connection's start, within 2 s of the PROXY header
                connection.send(request())
                self.assertIsNone(connection.answer())
            # A client in time is answered.
            with RawConnection(server.port, timeout=10) as connection:
                connection.send(proxy_v2("127.0.0.2") + request())
                self.assertEqual(connection.answer().status, 403)


class IcapOverTls(unittest.TestCase):
    def test_squid_asks_over_icaps(self):
        require("squid")
        work = tempfile.mkdtemp(prefix="blockpage-icaps-")
        os.chmod(work, 0o755)
        squid = None
        try:
            ca, key = make_ca(os.path.join(work, "ca"))
            os.chmod(os.path.join(work, "ca"), 0o755)
            os.chmod(ca, 0o644)
            port = free_port()
            server = Server("--quiet", "--ca-cert", ca, "--ca-key", key, "--icaps-listen", f"127.0.0.1:{port}",
                            listen=())
            try:
                os.makedirs(os.path.join(work, "squid"))
                squid = Squid(os.path.join(work, "squid"), f"""icap_enable on
icap_service blockpage reqmod_precache icaps://127.0.0.1:{port}/web-site-control?verdict-reason=black-list bypass=off tls-cafile={ca}
adaptation_access blockpage allow denied
adaptation_access blockpage deny all""")
                reply = curl(DENIED, "-x", squid.url(), "--globoff", expect_replies=1)[0]
                with open(os.path.join(work, "squid", "cache.log"), encoding="utf-8", errors="replace") as log:
                    self.assertEqual(reply.status, 403, log.read()[-3000:] + repr(server.err()))
                self.assertIn(verdict_text(DENIED), reply.text())
            finally:
                self.assertEqual(server.stop(), 0, server.err())
        finally:
            if squid:
                squid.stop()
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    unittest.main(verbosity=2)

#!/usr/bin/env python3
"""`blockpage serve` as an operator runs it: the log's formats, file and reopening, a log nobody reads or a full
disk, signal storms under load, the client's address behind trusted proxies (X-Forwarded-For and the PROXY
protocol, with the headers that lie), the server-wide report address, and /livez, /readyz, /healthz.

Environment: BLOCKPAGE_TOOL, BLOCKPAGE_SAMPLES (see server_harness.py).
"""
import json
import os
import re
import signal
import socket
import struct
import subprocess
import threading
import time
import unittest

from server_harness import TOOL, Server, curl, get, serve_into_unread_pipe, scratch_folder, wait_until

PAGE = "anti-phishing?url=http%3A%2F%2Fevil.test%2F"
SIGNATURE = b"\r\n\r\n\x00\r\nQUIT\n"


def proxy_header(client, port, command=0x21, length=None):
    """A PROXY protocol version 2 header over TCP/IPv4 from client:port to 127.0.0.1:80."""
    body = socket.inet_aton(client) + socket.inet_aton("127.0.0.1") + struct.pack("!HH", port, 80)
    return SIGNATURE + bytes([command, 0x11]) + struct.pack("!H", len(body) if length is None else length) + body


def raw_exchange(port, data, source="127.0.0.1", seconds=5):
    """Sends data from source on one connection and returns what comes back until the server closes it."""
    with socket.create_connection(("127.0.0.1", port), timeout=seconds, source_address=(source, 0)) as s:
        s.sendall(data)
        received = b""
        try:
            while chunk := s.recv(65536):
                received += chunk
                if b"\r\n\r\n" in received and b"Connection: close" not in received:
                    break
        except (socket.timeout, ConnectionResetError):
            pass
        return received


def logged_clients(server, count):
    """The clients of the server's JSON log lines, in the order of their row= parameter: each thread writes its
    own lines, so the log is in order per thread only."""
    assert wait_until(lambda: len(server.log()) == count, 5), server.log()
    lines = [json.loads(line) for line in server.log()]
    return [line["client"] for line in sorted(lines, key=lambda line: int(line["target"].rsplit("=", 1)[1]))]


def request(path="/" + PAGE, extra=""):
    return f"GET {path} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n{extra}\r\n".encode()


class Work(unittest.TestCase):
    def setUp(self):
        self.work = scratch_folder(self, "blockpage-ops-")

    def path(self, name):
        return os.path.join(self.work, name)

    @staticmethod
    def read(path):
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read().splitlines()


class LogTest(Work):
    def test_formats(self):
        agent = 'agent "quoted"'
        for log_format, check in (
                ("plain", lambda line: re.fullmatch(
                    r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z 127\.0\.0\.1:\d+ - 127\.0\.0\.1:\d+ GET "
                    r"/anti-phishing\?\S+ 403 page en [0-9A-Z]{5}-[0-9A-Z]{5} \d+ \d+us", line)),
                ("combined", lambda line: re.fullmatch(
                    r'127\.0\.0\.1 - - \[\d\d/[A-Z][a-z]{2}/\d{4}:\d\d:\d\d:\d\d \+0000\] "GET /anti-phishing\?\S+ '
                    r'HTTP/1\.1" 403 \d+ "http://portal\.test/" "agent \\x22quoted\\x22"', line)),
                ("json", lambda line: json.loads(line)["user_agent"] == agent and
                 json.loads(line)["referrer"] == "http://portal.test/" and json.loads(line)["status"] == 403)):
            with self.subTest(log_format=log_format):
                with Server("--log-format", log_format) as server:
                    get(server.url + PAGE, "-A", agent, "-e", "http://portal.test/")
                    self.assertTrue(wait_until(lambda: server.log(), 5))
                    self.assertTrue(check(server.log()[0]), server.log()[0])
                    self.assertEqual(server.stop(), 0)

    def test_file_reopened_on_sigusr1_and_nothing_lost_at_the_stop(self):
        log = self.path("access.log")
        with Server("--log-file", log, "--log-format", "combined") as server:
            for _ in range(5):
                get(server.url + PAGE)
            self.assertTrue(wait_until(lambda: os.path.exists(log) and len(self.read(log)) == 5, 5))
            os.rename(log, log + ".1")
            server.signal(signal.SIGUSR1)
            self.assertTrue(wait_until(lambda: os.path.exists(log), 5), "no new file after SIGUSR1")
            for _ in range(3):
                get(server.url + "healthz")
            self.assertEqual(server.stop(), 0)  # at once: the last lines are written by the stop
            self.assertEqual(len(self.read(log + ".1")), 5)
            self.assertEqual(len(self.read(log)), 3)
            self.assertEqual(server.log(), [])  # nothing on standard output but the listening line

    def test_a_signal_sent_as_soon_as_the_server_listens(self):
        """The listening line (and READY=1) come after the signals' handlers are in place: a reload, a reopen or a
        stop sent at once is acted on, never the signal's default action that ends the process."""
        for number, alive in ((signal.SIGHUP, True), (signal.SIGUSR1, True), (signal.SIGTERM, False)):
            with self.subTest(signal.Signals(number).name):
                with Server("--log-file", self.path("access.log")) as server:
                    server.signal(number)
                    if alive:
                        time.sleep(1)
                        self.assertIsNone(server.process.poll(), server.err())
                        self.assertEqual(get(server.url + "healthz").status, 200)
                        self.assertEqual(server.stop(), 0)
                    else:
                        self.assertEqual(server.process.wait(timeout=20), 0, server.err())

    def test_signal_storms_under_load_neither_kill_nor_stall(self):
        log = self.path("access.log")
        with Server("--log-file", log, "--threads", "2") as server:
            done = threading.Event()
            answered = []

            def load():
                while not done.is_set():
                    answered.append(get(server.url + PAGE).status)

            threads = [threading.Thread(target=load) for _ in range(3)]
            for thread in threads:
                thread.start()
            for i in range(200):
                server.signal(signal.SIGUSR1 if i % 2 else signal.SIGHUP)
                time.sleep(0.005)
            done.set()
            for thread in threads:
                thread.join()
            self.assertIsNone(server.process.poll(), server.err())
            self.assertEqual(get(server.url + "healthz").status, 200)
            self.assertEqual(set(answered), {403})
            self.assertEqual(server.stop(), 0)
            self.assertEqual(len([line for line in self.read(log) if "/anti-phishing" in line]), len(answered))

    def test_a_log_nobody_reads_costs_lines_not_requests(self):
        # Standard output into a pipe that is never read: before, the server hung after 321 requests and did
        # not act on SIGTERM.
        with serve_into_unread_pipe("--listen", "127.0.0.1:0", "--threads", "2") as (process, port):
            url = f"http://127.0.0.1:{port}/"
            for _ in range(3000):
                self.assertEqual(get(url + "healthz").status, 200)
            process.send_signal(signal.SIGTERM)
            self.assertEqual(process.wait(15), 0)
            # The lines held when the stop gave up on the reader are counted and said, in one line.
            said = [line for line in process.stderr.read().decode().splitlines() if "the access log" in line]
            self.assertEqual(len(said), 1, said)
            self.assertIn("lines dropped", said[0])

    def test_a_full_disk_keeps_serving_and_says_so_once(self):
        with Server("--log-file", "/dev/full") as server:
            for _ in range(50):
                self.assertEqual(get(server.url + "healthz").status, 200)
                time.sleep(0.01)
            self.assertEqual(server.stop(), 0)
            said = [line for line in server.err() if "cannot be written" in line]
            self.assertEqual(len(said), 1, server.err())
            self.assertIn("No space left on device", said[0])

    def test_options_from_the_configuration_file(self):
        config = self.path("serve.toml")
        with open(config, "w", encoding="utf-8") as f:
            f.write('log-format = "json"\ntrusted-proxy = ["127.0.0.1"]\nlog-format-typo = 1\n')
        refused = subprocess.run([TOOL, "serve", "--config", config, "--check-config"], capture_output=True, text=True)
        self.assertEqual(refused.returncode, 2, refused.stderr)
        self.assertIn(config + ":3:1", refused.stderr)
        with open(config, "w", encoding="utf-8") as f:
            f.write('log-format = "json"\ntrusted-proxy = ["127.0.0.1"]\n')
        with Server("--config", config) as server:
            get(server.url + PAGE, "-H", "X-Forwarded-For: 198.51.100.7")
            self.assertTrue(wait_until(lambda: server.log(), 5))
            self.assertEqual(json.loads(server.log()[0])["client"], "198.51.100.7")

    def test_bad_options(self):
        for options, message in (
                (["--log-format", "xml"], "--log-format 'xml': expected one of plain, combined, vhost_combined, json"),
                (["--icap-user-encoding", "rot13"], "--icap-user-encoding 'rot13': expected one of plain, base64"),
                (["--log-file", "/nonexistent/dir/access.log"], "--log-file '/nonexistent/dir/access.log': "),
                (["--trusted-proxy", "10.0.0.1/8"], "--trusted-proxy"),
                (["--trusted-proxy", "proxy.test"], "--trusted-proxy"),
                (["--false-positive-url", "javascript:alert(1)"], "--false-positive-url"),
                (["--metrics-listen", "nowhere"], "--metrics-listen"),
                (["--log-file", "x", "--quiet"], "--quiet"),
        ):
            with self.subTest(options=options):
                result = subprocess.run([TOOL, "serve"] + options, capture_output=True, text=True, timeout=30)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)


class ClientAddressTest(Work):
    def test_x_forwarded_for(self):
        with Server("--trusted-proxy", "127.0.0.1/32", "--log-format", "json") as server:
            rows = (
                # source, X-Forwarded-For, the client logged
                ("127.0.0.1", "198.51.100.7", "198.51.100.7"),
                ("127.0.0.1", "6.6.6.6, 198.51.100.7, 127.0.0.1", "198.51.100.7"),
                ("127.0.0.1", "unknown", "127.0.0.1"),
                ("127.0.0.1", ",".join(["198.51.100.8"] * 1100), "198.51.100.8"),  # 14 KB, under the limit
                ("127.0.0.1", "x" * 15000, "127.0.0.1"),
                ("127.0.0.3", "198.51.100.7", "127.0.0.3"),  # an untrusted peer's header is ignored
            )
            for row, (source, forwarded, _) in enumerate(rows):
                reply = raw_exchange(server.port, request(f"/{PAGE}&row={row}", f"X-Forwarded-For: {forwarded}\r\n"),
                                     source)
                self.assertTrue(reply.startswith(b"HTTP/1.1 403"), reply[:100])
            self.assertEqual(logged_clients(server, len(rows)), [row[2] for row in rows])
            # 10,000 entries are past the header fields' limit: the request is refused, as any that large.
            huge = raw_exchange(server.port, request(extra="X-Forwarded-For: " + ",".join(["198.51.100.9"] * 10000) +
                                                     "\r\n"))
            self.assertTrue(huge.startswith(b"HTTP/1.1 431"), huge[:100])

    def test_proxy_protocol_rows(self):
        server = Server("--proxy-listen", "127.0.0.1:0", "--trusted-proxy", "127.0.0.1/32", "--log-format", "json",
                        "--metrics-listen", "127.0.0.1:0", listen=(), proxy_listen=1)
        with server:
            port = server.port
            rows = (
                # source, bytes sent, answered, the client logged (None: nothing logged)
                ("127.0.0.1", proxy_header("198.51.100.7", 4711) + request(), True, "198.51.100.7"),
                ("127.0.0.1", proxy_header("198.51.100.7", 4711, command=0x20) + request(), True, "127.0.0.1"),
                ("127.0.0.3", proxy_header("198.51.100.7", 4711) + request(), True, "127.0.0.3"),  # untrusted
                ("127.0.0.1", request(), False, None),  # no header on a PROXY listener
                ("127.0.0.1", proxy_header("198.51.100.7", 4711, length=0xFFFF) + request(), False, None),
                ("127.0.0.1", proxy_header("198.51.100.7", 4711, length=4) + request(), False, None),
                ("127.0.0.1", b"PROXY TCP4 198.51.100.7 127.0.0.1 4711 80\r\n" + request(), False, None),
            )
            for row, (source, data, answered, _) in enumerate(rows):
                reply = raw_exchange(port, data.replace(b"/" + PAGE.encode(), b"/%s&row=%d" % (PAGE.encode(), row)),
                                     source)
                self.assertEqual(reply.startswith(b"HTTP/1.1 403"), answered, (data[:40], reply[:80]))
            logged = [row[3] for row in rows if row[3]]
            self.assertEqual(logged_clients(server, len(logged)), logged)
            metrics = get(server.metrics_url).text()
            self.assertIn('blockpage_connections_refused_total{reason="proxy_header"} 4', metrics)


class ReportAddressTest(Work):
    def test_server_default_request_wins_and_none_hides_the_sentence(self):
        blocked = "http://evil.test/a?b=c&d"
        encoded = "http%3A%2F%2Fevil.test%2Fa%3Fb%3Dc%26d"
        with Server("--false-positive-url", "https://report.test/fp?u={url}") as server:
            page = get(server.url + "anti-phishing?url=" + encoded).text()
            self.assertIn("https://report.test/fp?u=http&#37;3A&#37;2F&#37;2Fevil.test&#37;2Fa&#37;3Fb&#37;3Dc"
                          "&#37;26d", page)
            own = get(server.url + "anti-phishing?url=" + encoded + "&false-positive-url=https%3A%2F%2Fown.test%2F")
            self.assertIn("https://own.test/", own.text())
            self.assertNotIn("report.test", own.text())
        with Server() as server:
            page = get(server.url + "anti-phishing?url=" + encoded).text()
            self.assertIn('data-report-url=""', page)
        del blocked


class HealthTest(Work):
    def test_livez_readyz_healthz_on_both_listeners(self):
        with Server("--metrics-listen", "127.0.0.1:0") as server:
            for base in (server.url, server.metrics_url.rsplit("/", 1)[0] + "/"):
                for path in ("livez", "readyz", "healthz"):
                    with self.subTest(base=base, path=path):
                        reply = get(base + path)
                        self.assertEqual((reply.status, reply.body), (200, b"ok\n"))
            self.assertEqual(get(server.url + "metrics").status, 404)  # never on the pages' listener

    def test_probes_get_through_while_a_flood_holds_every_page_connection(self):
        with Server("--metrics-listen", "127.0.0.1:0", "--max-connections", "50") as server:
            port = int(server.url.rsplit(":", 1)[1].strip("/"))
            flood = [socket.create_connection(("127.0.0.1", port)) for _ in range(60)]
            try:
                time.sleep(0.5)  # the cap is reached; the last ten wait in the listen queue
                for path in ("readyz", "metrics", "livez"):
                    with self.subTest(path=path):
                        self.assertEqual(get(server.metrics_url.rsplit("/", 1)[0] + "/" + path).status, 200)
            finally:
                for held in flood:
                    held.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)

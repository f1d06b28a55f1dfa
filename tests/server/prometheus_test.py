#!/usr/bin/env python3
"""The metrics listener, read by the real programs: `promtool check metrics` on what /metrics answers, and a
Prometheus (its own configuration, prometheus/prometheus.yml.in, and a data folder of its own) that scrapes it,
whose query API then shows the server's counters.

Environment: BLOCKPAGE_TOOL, BLOCKPAGE_SAMPLES (see server_harness.py).
"""
import json
import os
import ssl
import shutil
import signal
import socket
import subprocess
import tempfile
import unittest
import urllib.parse
import urllib.request

from server_harness import TOOL, Server, free_port, get, wait_until

HERE = os.path.dirname(os.path.abspath(__file__))


def fetch(url):
    with urllib.request.urlopen(url, timeout=10) as response:
        return response.status, response.headers.get("Content-Type"), response.read().decode()


class PrometheusTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="blockpage-prometheus-")
        self.server = Server("--metrics-listen", "127.0.0.1:0")
        self.metrics = self.server.metrics_url

    def tearDown(self):
        self.server.stop()
        shutil.rmtree(self.work, ignore_errors=True)

    def traffic(self):
        for _ in range(3):
            self.assertEqual(get(self.server.url + "anti-phishing?url=x", "-H", "Accept: text/html").status, 403)
        self.assertEqual(get(self.server.url + "web-site-control?url=x.gif").status, 200)
        self.assertEqual(get(self.server.url + "nowhere").status, 404)

    def test_promtool_accepts_the_text(self):
        self.traffic()
        status, content_type, text = fetch(self.metrics)
        self.assertEqual(status, 200)
        self.assertEqual(content_type, "text/plain; version=0.0.4; charset=utf-8")
        check = subprocess.run([shutil.which("promtool") or "/usr/bin/promtool", "check", "metrics"],
                               input=text, capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        self.assertIn('blockpage_responses_total{feature="anti-phishing",kind="page",status="403"} 3', text)
        self.assertIn('blockpage_responses_total{feature="web-site-control",kind="image",status="200"} 1', text)
        self.assertIn('blockpage_request_duration_seconds_count 5', text)

    def test_tls_handshakes_and_minted_certificates(self):
        made = subprocess.run([TOOL, "ca", "create", "--out", self.work], capture_output=True, text=True)
        self.assertEqual(made.returncode, 0, made.stdout + made.stderr)
        with Server("--metrics-listen", "127.0.0.1:0", "--ca-cert", os.path.join(self.work, "ca.crt"),
                    "--ca-key", os.path.join(self.work, "ca.key"), listen=(), tls_listen=("127.0.0.1:0",)) as server:
            context = ssl.create_default_context(cafile=os.path.join(self.work, "ca.crt"))
            port = int(server.tls_urls[0].rsplit(":", 1)[1].rstrip("/"))
            for name in ("one.example", "two.example"):
                with socket.create_connection(("127.0.0.1", port), timeout=10) as raw:
                    with context.wrap_socket(raw, server_hostname=name):
                        pass
            with socket.create_connection(("127.0.0.1", port), timeout=10) as raw:
                raw.sendall(b"not a client hello\r\n")
                raw.recv(100)
            # The counts are taken after each handshake's end: the last one may still be under way.
            self.assertTrue(wait_until(lambda: 'blockpage_tls_handshakes_total{result="failed"} 1' in
                                       fetch(server.metrics_url)[2], 10), fetch(server.metrics_url)[2])
            text = fetch(server.metrics_url)[2]
            self.assertIn('blockpage_tls_handshakes_total{result="full"} 2', text)
            self.assertIn("blockpage_certificates_minted_total 2", text)
            check = subprocess.run([shutil.which("promtool") or "/usr/bin/promtool", "check", "metrics"],
                                   input=text, capture_output=True, text=True)
            self.assertEqual(check.returncode, 0, check.stdout + check.stderr)

    def test_prometheus_scrapes_the_counters(self):
        self.traffic()
        port = free_port()
        target = urllib.parse.urlsplit(self.metrics).netloc
        with open(os.path.join(HERE, "prometheus", "prometheus.yml.in"), encoding="ascii") as f:
            config = f.read().replace("@TARGET@", target)
        config_path = os.path.join(self.work, "prometheus.yml")
        with open(config_path, "w", encoding="ascii") as f:
            f.write(config)
        log = open(os.path.join(self.work, "prometheus.log"), "w", encoding="utf-8")
        prometheus = subprocess.Popen(
            [shutil.which("prometheus") or "/usr/bin/prometheus", f"--config.file={config_path}",
             f"--storage.tsdb.path={os.path.join(self.work, 'data')}", f"--web.listen-address=127.0.0.1:{port}"],
            stdout=log, stderr=log, stdin=subprocess.DEVNULL)
        try:
            api = f"http://127.0.0.1:{port}/api/v1/query?query="

            def value(query):
                try:
                    _, _, text = fetch(api + urllib.parse.quote(query))
                except OSError:
                    return None
                result = json.loads(text)["data"]["result"]
                return result[0]["value"][1] if result else None

            query = 'blockpage_responses_total{feature="anti-phishing",kind="page",status="403"}'
            if not wait_until(lambda: value(query) == "3", 60):
                log.flush()
                self.fail(f"Prometheus shows {value(query)!r} for {query}; its log: "
                          f"{open(log.name, encoding='utf-8').read()[-2000:]}")
            self.assertEqual(value('up{job="blockpage"}'), "1")
            self.assertEqual(value("blockpage_request_duration_seconds_count"), "5")
            self.assertEqual(value('blockpage_build_info') , "1")
        finally:
            prometheus.send_signal(signal.SIGTERM)
            try:
                prometheus.wait(20)
            except subprocess.TimeoutExpired:
                prometheus.kill()
                prometheus.wait()
            log.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)

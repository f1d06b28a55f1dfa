#!/usr/bin/env python3
"""The metrics listener, read by the real programs: `promtool check metrics` on what /metrics answers, and a
Prometheus (its own configuration, prometheus/prometheus.yml.in, and a data folder of its own) that scrapes it,
whose query API then shows the server's counters.

Environment: BLOCKPAGE_TOOL, BLOCKPAGE_SAMPLES (see server_harness.py).
"""
import json
import os
import shutil
import signal
import subprocess
import tempfile
import unittest
import urllib.parse
import urllib.request

from server_harness import Server, free_port, get, wait_until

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

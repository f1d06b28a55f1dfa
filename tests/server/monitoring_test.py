#!/usr/bin/env python3
"""The monitoring files of examples/monitoring: the Prometheus alert rules pass `promtool check rules` and their
own `promtool test rules` (monitoring/alerts_test.yml); the Grafana dashboard (Debian has no Grafana) is valid
JSON whose every panel has a query, each query is PromQL that promtool accepts, and each metric a query names is
one a running server exports on its metrics listener (over HTTPS with a minting CA, and with a fixed
certificate, so that the TLS and certificate families are there).

Environment: BLOCKPAGE_TOOL, BLOCKPAGE_SAMPLES (see server_harness.py).
"""
import json
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest
import urllib.request

from server_harness import TOOL, Server

HERE = os.path.dirname(os.path.abspath(__file__))
MONITORING = os.path.join(HERE, "..", "..", "examples", "monitoring")
PROMTOOL = shutil.which("promtool") or "/usr/bin/promtool"
# Names PromQL gives meaning of its own, and the series Prometheus makes itself.
PROMETHEUS_OWN = {"up"}


def scrape(url):
    with urllib.request.urlopen(url, timeout=10) as reply:
        return reply.read().decode()


def exported_names(text):
    """The metric names of a scrape: each family's name, with a histogram's _bucket, _sum and _count."""
    names = set()
    for line in text.splitlines():
        if line.startswith("# TYPE "):
            _, _, name, kind = line.split(" ")
            names.add(name)
            if kind == "histogram":
                names.update({name + "_bucket", name + "_sum", name + "_count"})
    return names


def panel_queries(panels):
    for panel in panels:
        yield from panel_queries(panel.get("panels", []))
        if panel.get("type") != "row":
            yield panel, [target.get("expr", "") for target in panel.get("targets", [])]


def grafana_free(expr):
    """The query with Grafana's variables put in, as Grafana would before sending it."""
    return (expr.replace("$__rate_interval", "5m").replace("$__range", "1h").replace("$__interval", "1m")
            .replace("$instance", ".*"))


class MonitoringTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="blockpage-monitoring-")
        made = subprocess.run([TOOL, "ca", "create", "--out", cls.work], capture_output=True, text=True)
        assert made.returncode == 0, made.stdout + made.stderr
        # A certificate of its own for the fixed-certificate server, signed by nobody.
        cls.cert, cls.key = os.path.join(cls.work, "server.crt"), os.path.join(cls.work, "server.key")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                        "-days", "30", "-subj", "/CN=blockpage.test", "-keyout", cls.key, "-out", cls.cert],
                       check=True, capture_output=True)
        os.chmod(cls.key, 0o600)
        cls.names = set()
        cls.started = time.time()
        cls.scrapes = []
        for options in (("--ca-cert", os.path.join(cls.work, "ca.crt"), "--ca-key", os.path.join(cls.work, "ca.key")),
                        ("--cert", cls.cert, "--key", cls.key)):
            with Server("--metrics-listen", "127.0.0.1:0", *options, tls_listen=("127.0.0.1:0",)) as server:
                cls.scrapes.append(scrape(server.metrics_url))
                cls.names |= exported_names(cls.scrapes[-1])
                assert server.stop() == 0, server.err()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_the_families_dashboards_need_are_exported(self):
        for name in ("process_resident_memory_bytes", "process_open_fds", "process_max_fds",
                     "process_cpu_seconds_total", "process_start_time_seconds",
                     "blockpage_certificate_expiry_timestamp_seconds", "blockpage_tls_handshakes_total"):
            self.assertIn(name, self.names)

    def test_the_process_values_are_the_process_s(self):
        text = self.scrapes[-1]

        def value(name):
            return float(re.search(r"^%s (\S+)$" % name, text, re.M).group(1))

        self.assertLess(abs(value("process_start_time_seconds") - self.started), 60)
        self.assertGreater(value("process_resident_memory_bytes"), 1 << 20)
        self.assertLess(value("process_resident_memory_bytes"), 1 << 31)
        # The listeners, the metrics connection, the log and error streams at least; within the limit.
        self.assertGreater(value("process_open_fds"), 5)
        self.assertLess(value("process_open_fds"), value("process_max_fds"))
        self.assertGreaterEqual(value("process_cpu_seconds_total"), 0)
        self.assertLess(value("process_cpu_seconds_total"), time.time() - self.started + 60)

    def test_alert_rules_pass_promtool(self):
        rules = os.path.join(MONITORING, "blockpage-alerts.yml")
        check = subprocess.run([PROMTOOL, "check", "rules", rules], capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        test = subprocess.run([PROMTOOL, "test", "rules", "alerts_test.yml"], cwd=os.path.join(HERE, "monitoring"),
                              capture_output=True, text=True)
        self.assertEqual(test.returncode, 0, test.stdout + test.stderr)
        self.assertIn("SUCCESS", test.stdout)
        with open(rules, encoding="utf-8") as f:
            for name in set(re.findall(r"\b(?:blockpage|process)_[a-z_]+\b", f.read())):
                self.assertIn(name, self.names, "the alert rules name %s, which the server does not export" % name)

    def test_every_dashboard_query_names_an_exported_metric(self):
        with open(os.path.join(MONITORING, "blockpage-dashboard.json"), encoding="utf-8") as f:
            dashboard = json.load(f)
        queries = list(panel_queries(dashboard["panels"]))
        self.assertGreater(len(queries), 10)
        recording = []
        for panel, exprs in queries:
            self.assertTrue(exprs and all(exprs), "panel %r has no query" % panel["title"])
            for expr in exprs:
                named = set(re.findall(r"\b(?:blockpage|process)_[a-z_]+\b", expr))
                self.assertTrue(named, "panel %r: %s names no metric of the server" % (panel["title"], expr))
                for name in named:
                    self.assertIn(name, self.names | PROMETHEUS_OWN,
                                  "panel %r names %s, which the server does not export" % (panel["title"], name))
                recording.append(grafana_free(expr))
        # promtool parses each query as a recording rule's expression: a query Prometheus would refuse fails here.
        rules = os.path.join(self.work, "dashboard-queries.yml")
        with open(rules, "w", encoding="utf-8") as f:
            json.dump({"groups": [{"name": "dashboard", "rules": [
                {"record": "dashboard:query%d" % i, "expr": expr} for i, expr in enumerate(recording)]}]}, f)
        check = subprocess.run([PROMTOOL, "check", "rules", rules], capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        variable = dashboard["templating"]["list"][1]
        self.assertIn("blockpage_build_info", variable["definition"])


if __name__ == "__main__":
    unittest.main(verbosity=2)

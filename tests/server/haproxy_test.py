#!/usr/bin/env python3
"""The scale-out recipe, run for real: haproxy (its own configuration, haproxy/haproxy.cfg.in) in front of three
`blockpage serve` instances that take the client's address from the PROXY protocol (version 2) and answer
haproxy's health checks on /readyz. Clients from 127.0.0.2 load the pages while one instance is stopped and
started again: no request fails, and each instance's log names 127.0.0.2, never haproxy's 127.0.0.1.

Environment: BLOCKPAGE_TOOL, BLOCKPAGE_SAMPLES (see server_harness.py).
"""
import http.client
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from server_harness import SAMPLES, Server, free_port, wait_until

HERE = os.path.dirname(os.path.abspath(__file__))
CLIENT_ADDRESS = "127.0.0.2"
TARGET = "/anti-phishing?url=http%3A%2F%2Flogin.bank.test%2F"
INSTANCES = 3


class Haproxy:
    """haproxy in the foreground with the recipe's configuration, filled in a work folder."""

    def __init__(self, work, front_port, server_ports):
        self.work = work
        self.socket_path = os.path.join(work, "haproxy.sock")
        servers = "".join(f"    server serve{i} 127.0.0.1:{port}\n" for i, port in enumerate(server_ports))
        with open(os.path.join(HERE, "haproxy", "haproxy.cfg.in"), encoding="ascii") as f:
            config = f.read().replace("@WORK@", work).replace("@FRONT_PORT@", str(front_port))
        config = config.replace("@SERVERS@", servers)
        self.config = os.path.join(work, "haproxy.cfg")
        with open(self.config, "w", encoding="ascii") as f:
            f.write(config)
        haproxy = shutil.which("haproxy") or "/usr/sbin/haproxy"
        subprocess.run([haproxy, "-c", "-q", "-f", self.config], check=True)
        self.stderr = open(os.path.join(work, "haproxy.stderr"), "w", encoding="utf-8")
        self.process = subprocess.Popen([haproxy, "-db", "-f", self.config], stdout=self.stderr, stderr=self.stderr,
                                        stdin=subprocess.DEVNULL)

    def states(self):
        """Each server's health state, UP or DOWN (or MAINT, NOLB), from the stats socket."""
        try:
            with socket.socket(socket.AF_UNIX) as s:
                s.settimeout(2)
                s.connect(self.socket_path)
                s.sendall(b"show stat\n")
                data = b""
                while chunk := s.recv(65536):
                    data += chunk
        except OSError:
            return {}
        states = {}
        for line in data.decode().splitlines():
            fields = line.split(",")
            if len(fields) > 17 and fields[0] == "serve" and fields[1].startswith("serve"):
                states[fields[1]] = fields[17].split(" ")[0]
        return states

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGUSR1)  # soft stop: ends once its connections are done
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.stderr.close()


class Load:
    """Client threads that ask haproxy for pages from CLIENT_ADDRESS, each on keep-alive connections that it
    opens anew now and then, and count what failed."""

    def __init__(self, port, threads=6):
        self.port = port
        self.done = threading.Event()
        self.lock = threading.Lock()
        self.answered = 0
        self.failures = []
        self.threads = [threading.Thread(target=self.run, daemon=True) for _ in range(threads)]
        for thread in self.threads:
            thread.start()

    def run(self):
        while not self.done.is_set():
            connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10,
                                                    source_address=(CLIENT_ADDRESS, 0))
            try:
                for _ in range(20):
                    if self.done.is_set():
                        break
                    connection.request("GET", TARGET, headers={"Accept": "text/html", "User-Agent": "load/1"})
                    response = connection.getresponse()
                    body = response.read()
                    with self.lock:
                        if response.status == 403 and b"login.bank.test" in body:
                            self.answered += 1
                        else:
                            self.failures.append(f"status {response.status}")
            except (OSError, http.client.HTTPException) as error:
                with self.lock:
                    self.failures.append(repr(error))
            finally:
                connection.close()

    def stop(self):
        self.done.set()
        for thread in self.threads:
            thread.join(30)


class HaproxyRecipeTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="blockpage-haproxy-")
        self.ports = [free_port() for _ in range(INSTANCES)]
        self.instances = [self.start(i) for i in range(INSTANCES)]
        self.haproxy = Haproxy(self.work, free_port(), self.ports)

    def tearDown(self):
        self.haproxy.stop()
        for instance in self.instances:
            instance.stop()
        shutil.rmtree(self.work, ignore_errors=True)

    def start(self, index):
        return Server("--proxy-listen", f"127.0.0.1:{self.ports[index]}", "--trusted-proxy", "127.0.0.1/32",
                      "--log-file", self.log_path(index), "--log-format", "combined", "--threads", "2",
                      listen=(), proxy_listen=1)

    def log_path(self, index):
        return os.path.join(self.work, f"serve{index}.log")

    def wait_all_up(self, seconds=30):
        if not wait_until(lambda: list(self.haproxy.states().values()) == ["UP"] * INSTANCES, seconds):
            self.fail(f"haproxy sees {self.haproxy.states()}; its log: {open(self.haproxy.stderr.name).read()}")

    def test_restart_under_load_loses_no_request_and_logs_the_real_client(self):
        self.wait_all_up()
        load = Load(self.haproxy_port())
        try:
            time.sleep(1.5)
            self.assertEqual(self.instances[1].stop(), 0, self.instances[1].err())
            time.sleep(1.5)
            self.instances[1] = self.start(1)
            self.wait_all_up()
            time.sleep(1.5)
        finally:
            load.stop()
        self.assertEqual(load.failures[:5], [])
        self.assertGreater(load.answered, 300)
        for index, instance in enumerate(self.instances):
            self.assertEqual(instance.stop(), 0, instance.err())
            with open(self.log_path(index), encoding="utf-8") as f:
                lines = [line for line in f if '"GET /anti-phishing' in line]
            self.assertGreater(len(lines), 10, index)
            clients = {line.split(" ", 1)[0] for line in lines}
            self.assertEqual(clients, {CLIENT_ADDRESS}, index)
            self.assertTrue(all(line.rstrip("\n").endswith('"load/1"') for line in lines), lines[:2])

    def haproxy_port(self):
        with open(self.haproxy.config, encoding="ascii") as f:
            for line in f:
                if line.strip().startswith("bind 127.0.0.1:"):
                    return int(line.strip().rsplit(":", 1)[1])
        raise AssertionError("no bind line")


if __name__ == "__main__":
    unittest.main(verbosity=2)

#!/usr/bin/env python3
"""The access requests' part of `./run bench`: requests recorded per second through `blockpage serve`, with an
SQLite store (WAL, synchronous=FULL: one sync for each transaction, which records every request waiting) and with a
PostgreSQL server of its own (a socket in its folder, fsync on), posted by wrk over 16 keep-alive connections, each
request from a client of its own (bench/requests_post.lua); then the page rate (wrk) alone and while 100 requests a
second are being recorded, in interleaved rounds. Prints the table, with the requests each transaction recorded.

Usage: requests_bench.py --tool BLOCKPAGE --samples DIR --work DIR [--seconds S] [--rounds N]
"""
import argparse
import http.client
import itertools
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import threading
import time
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "server", "requests"))
from postgresql_cluster import Cluster  # noqa: E402
from server_bench import BLOCKED_URL, THREADS, Serve, wrk  # noqa: E402

POSTERS = 16


def log(text):
    print(f"bench: requests: {text}", file=sys.stderr, flush=True)


CLIENTS = itertools.count()


def next_client():
    """An address no request of this run has come from (in 172.16.0.0/12; wrk's posts come from 10.0.0.0/8)."""
    n = next(CLIENTS)
    return f"172.{16 + (n >> 16) % 16}.{(n >> 8) & 255}.{n & 255}"


def post_loop(port, worker, stop, counts, interval=0.0):
    """Posts the page's form until stop, each from a client of its own (named by the trusted proxy, so that the
    per-client limit does not apply, however many rounds), one every interval seconds; counts the requests
    acknowledged (200)."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    i = 0
    next_at = time.monotonic()
    while not stop.is_set():
        body = urllib.parse.urlencode({"url": BLOCKED_URL, "feature": "anti-phishing", "reference": f"B{worker}-{i}",
                                       "lang": "en", "justification": "benchmark"})
        headers = {"Content-Type": "application/x-www-form-urlencoded", "Origin": f"http://127.0.0.1:{port}",
                   "X-Forwarded-For": next_client()}
        try:
            connection.request("POST", "/.blockpage/request", body, headers)
            response = connection.getresponse()
            response.read()
            if response.status == 200:
                counts[worker] += 1
        except (OSError, http.client.HTTPException):
            connection.close()
            connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        i += 1
        if interval:
            next_at += interval
            time.sleep(max(0.0, next_at - time.monotonic()))


def recorded_per_second(port, seconds):
    """Requests acknowledged (200) per second while wrk posts the form over POSTERS connections."""
    out = subprocess.run(["wrk", "-t", str(THREADS), "-c", str(POSTERS), "-d", f"{seconds}s", "-s",
                          os.path.join(HERE, "requests_post.lua"), f"http://127.0.0.1:{port}/.blockpage/request",
                          "--", f"http://127.0.0.1:{port}"], capture_output=True, text=True, check=True).stdout
    total, took = re.search(r"(\d+) requests in ([\d.]+)(m?s)", out).group(1, 2)
    unit = re.search(r"\d+ requests in [\d.]+(m?s)", out).group(1)
    other = re.search(r"Non-2xx or 3xx responses:\s+(\d+)", out)
    answered = int(total) - (int(other.group(1)) if other else 0)
    return answered / (float(took) / (1000 if unit == "ms" else 1))


def metric(url, name):
    with urllib.request.urlopen(url, timeout=10) as answer:
        match = re.search(r"(?m)^%s (\d+)$" % re.escape(name), answer.read().decode())
    return int(match.group(1)) if match else 0


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--samples", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--seconds", type=int, default=5)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    page = "/anti-phishing?url=" + urllib.parse.quote(BLOCKED_URL, safe="")
    rows, per_commit = {}, {}
    with Cluster(fsync=True) as cluster:
        stores = {"SQLite": "sqlite:" + os.path.join(args.work, "requests.db"), "PostgreSQL": cluster.uri}
        for name, store in stores.items():
            metrics = f"127.0.0.1:{free_port()}"
            server = Serve(args.tool, args.samples, args.work, name=f"serve-{name}",
                           options=("--quiet", "--requests-store", store, "--trusted-proxy", "127.0.0.1",
                                    "--metrics-listen", metrics))
            url = f"http://{metrics}/metrics"
            try:
                recorded = metric(url, 'blockpage_access_requests_total{result="recorded"}')
                commits = metric(url, "blockpage_access_request_commits_total")
                rates = [recorded_per_second(server.port, args.seconds) for _ in range(args.rounds)]
                rows[name] = statistics.median(rates)
                recorded = metric(url, 'blockpage_access_requests_total{result="recorded"}') - recorded
                commits = metric(url, "blockpage_access_request_commits_total") - commits
                per_commit[name] = f"{recorded / commits:.1f} a transaction" if commits else "transactions not counted"
                log(f"{name}: {rows[name]:.0f} recorded/s ({', '.join(f'{r:.0f}' for r in rates)}), "
                    f"{per_commit[name]}")
                if name == "SQLite":
                    alone, beside = [], []
                    for _ in range(args.rounds):
                        alone.append(wrk(server.port, page, args.seconds)["rps"])
                        stop = threading.Event()
                        counts = [0] * 4
                        # 4 posters at 25 a second each: 100 a second.
                        posters = [threading.Thread(target=post_loop, args=(server.port, w, stop, counts, 0.04))
                                   for w in range(4)]
                        for poster in posters:
                            poster.start()
                        beside.append(wrk(server.port, page, args.seconds)["rps"])
                        stop.set()
                        for poster in posters:
                            poster.join()
                        log(f"pages {alone[-1]:.0f}/s alone, {beside[-1]:.0f}/s beside "
                            f"{sum(counts) / args.seconds:.0f} recorded/s")
                    rows["pages alone"] = statistics.median(alone)
                    rows["pages beside"] = statistics.median(beside)
            finally:
                server.stop()
    print(f"Access requests through blockpage serve (4 threads), wrk posting over {POSTERS} keep-alive connections, "
          f"medians of {args.rounds} rounds of {args.seconds:g} s, load {os.getloadavg()[0]:.1f}:")
    print(f"  recorded per second, SQLite (WAL, synchronous=FULL):   {rows['SQLite']:8.0f} ({per_commit['SQLite']})")
    print(f"  recorded per second, PostgreSQL (local socket, fsync): {rows['PostgreSQL']:8.0f} "
          f"({per_commit['PostgreSQL']})")
    ratio = rows["pages beside"] / rows["pages alone"] if rows["pages alone"] else 0
    print(f"  pages per second alone {rows['pages alone']:.0f}, while 100 requests/s are recorded "
          f"{rows['pages beside']:.0f}: {ratio:.2f}x (target >= 0.9x)")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""The access requests' part of `./run bench`: requests recorded per second through `blockpage serve`, with an
SQLite store (WAL, a sync per request) and with a PostgreSQL server of its own (a socket in its folder, fsync on),
posted by 16 clients at once over keep-alive connections; then the page rate (wrk) alone and while 100 requests a
second are being recorded, in interleaved rounds. Prints the table.

Usage: requests_bench.py --tool BLOCKPAGE --samples DIR --work DIR [--seconds S] [--rounds N]
"""
import argparse
import http.client
import os
import shutil
import statistics
import sys
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "server", "requests"))
from postgresql_cluster import Cluster  # noqa: E402
from server_bench import BLOCKED_URL, Serve, wrk  # noqa: E402

POSTERS = 16


def log(text):
    print(f"bench: requests: {text}", file=sys.stderr, flush=True)


def post_loop(port, worker, stop, counts, interval=0.0):
    """Posts the page's form until stop, each from a client of its own (named by the trusted proxy, so that the
    per-client limit does not apply); counts the requests acknowledged (200)."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    i = 0
    next_at = time.monotonic()
    while not stop.is_set():
        body = urllib.parse.urlencode({"url": BLOCKED_URL, "feature": "anti-phishing", "reference": f"B{worker}-{i}",
                                       "lang": "en", "justification": "benchmark"})
        headers = {"Content-Type": "application/x-www-form-urlencoded", "Origin": f"http://127.0.0.1:{port}",
                   "X-Forwarded-For": f"198.51.{worker % 250}.{i % 250}"}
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
    stop = threading.Event()
    counts = [0] * POSTERS
    threads = [threading.Thread(target=post_loop, args=(port, w, stop, counts)) for w in range(POSTERS)]
    for thread in threads:
        thread.start()
    time.sleep(seconds)
    stop.set()
    for thread in threads:
        thread.join()
    return sum(counts) / seconds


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
    rows = {}
    with Cluster(fsync=True) as cluster:
        stores = {"SQLite": "sqlite:" + os.path.join(args.work, "requests.db"), "PostgreSQL": cluster.uri}
        for name, store in stores.items():
            server = Serve(args.tool, args.samples, args.work, name=f"serve-{name}",
                           options=("--quiet", "--requests-store", store, "--trusted-proxy", "127.0.0.1"))
            try:
                rates = [recorded_per_second(server.port, args.seconds) for _ in range(args.rounds)]
                rows[name] = statistics.median(rates)
                log(f"{name}: {rows[name]:.0f} recorded/s")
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
    print(f"Access requests through blockpage serve (4 threads), {POSTERS} clients posting over keep-alive, "
          f"medians of {args.rounds} rounds of {args.seconds:g} s, load {os.getloadavg()[0]:.1f}:")
    print(f"  recorded per second, SQLite (WAL, synchronous=FULL):   {rows['SQLite']:8.0f}")
    print(f"  recorded per second, PostgreSQL (local socket, fsync): {rows['PostgreSQL']:8.0f}")
    ratio = rows["pages beside"] / rows["pages alone"] if rows["pages alone"] else 0
    print(f"  pages per second alone {rows['pages alone']:.0f}, while 100 requests/s are recorded "
          f"{rows['pages beside']:.0f}: {ratio:.2f}x (target >= 0.9x)")


if __name__ == "__main__":
    main()

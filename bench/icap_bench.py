#!/usr/bin/env python3
"""The ICAP part of `./run bench`, in one run:

1. `blockpage serve --threads 4` answering the same anti-phishing block as an ICAP REQMOD and as its HTTP route
   (GET /anti-phishing?url=...), both driven by load_client over 64 persistent connections (wrk speaks no ICAP;
   one client for both rows keeps them comparable), in interleaved rounds: answers per second, median and p99.
2. A blocked request through Squid, end to end: by deny_info redirect (Squid's 302, then the page fetched through
   Squid: two round trips) against Squid asking the ICAP service (the page in place: one), each a sequence of
   requests on one keep-alive client connection, in interleaved rounds: median and p99 per blocked page.

Prints the table and writes the figures to WORK/icap.json.

Usage: icap_bench.py --tool BLOCKPAGE --client LOAD_CLIENT --samples DIR --work DIR [--seconds S] [--rounds N]
                     [--requests N]
"""
import argparse
import http.client
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import time
import urllib.parse

from server_bench import BLOCKED_URL, CONNECTIONS, REQUEST_HEADERS, THREADS, Serve, free_port, wait_for_port

DENIED = "http://www.denied.test/account/verify?session=8f3a21&user=guest"


def log(text):
    print(f"bench: icap: {text}", file=sys.stderr, flush=True)


def head_lines(fields):
    return "".join(f"{name}: {value}\r\n" for name, value in fields.items())


def requests(work):
    """The request files of load_client: the HTTP route's GET, and the REQMOD of the same block."""
    target = "/anti-phishing?url=" + urllib.parse.quote(BLOCKED_URL, safe="")
    http_request = f"GET {target} HTTP/1.1\r\nHost: 127.0.0.1\r\n{head_lines(REQUEST_HEADERS)}\r\n".encode()
    encapsulated = f"GET {BLOCKED_URL} HTTP/1.1\r\nHost: login.example-bank.test\r\n{head_lines(REQUEST_HEADERS)}\r\n"
    icap_request = (f"REQMOD icap://127.0.0.1/anti-phishing ICAP/1.0\r\nHost: 127.0.0.1\r\nAllow: 204\r\n"
                    f"Encapsulated: req-hdr=0, null-body={len(encapsulated)}\r\n\r\n{encapsulated}").encode()
    files = {}
    for name, data in (("http", http_request), ("icap", icap_request)):
        files[name] = os.path.join(work, f"{name}.request")
        with open(files[name], "wb") as f:
            f.write(data)
    return files


def load(client, mode, port, request, seconds):
    out = subprocess.run([client, mode, str(port), request, str(CONNECTIONS), str(seconds)], capture_output=True,
                         text=True, check=True).stdout
    return json.loads(out)


class Squid:
    """Squid on a free loopback port, denying .denied.test with the lines given."""

    def __init__(self, work, name, lines):
        self.port = free_port()
        folder = os.path.join(work, name)
        os.makedirs(folder, exist_ok=True)
        os.chmod(work, 0o755)
        os.chmod(folder, 0o777)  # Squid started as root works as its own user
        config = os.path.join(folder, "squid.conf")
        with open(config, "w", encoding="utf-8") as f:
            f.write(f"""http_port 127.0.0.1:{self.port}
visible_hostname blockpage-bench
pid_filename {folder}/squid.pid
cache deny all
cache_mem 8 MB
access_log none
cache_log {folder}/cache.log
cache_store_log none
coredump_dir {folder}
shutdown_lifetime 1 seconds
dns_nameservers 127.0.0.1
acl denied dstdomain .denied.test
{lines}
http_access allow localhost
http_access deny all
""")
        squid = shutil.which("squid") or "/usr/sbin/squid"
        self.process = subprocess.Popen([squid, "-N", "-f", config], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        if not wait_for_port(self.port, 30):
            self.stop()
            raise RuntimeError(f"squid did not start (see {folder}/cache.log)")

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def fetch(connection, url):
    """One GET on the connection; a keep-alive connection the proxy closed meanwhile is opened again once, as a
    browser does."""
    for attempt in range(2):
        try:
            connection.request("GET", url, headers=REQUEST_HEADERS)
            response = connection.getresponse()
            response.read()
            return response
        except (http.client.RemoteDisconnected, ConnectionResetError, BrokenPipeError):
            connection.close()
            if attempt:
                raise
    return None


def blocked_pages(squid_port, count):
    """Times of count blocked pages fetched through Squid on one keep-alive connection (following a redirect
    through Squid as a browser does), in ms."""
    connection = http.client.HTTPConnection("127.0.0.1", squid_port, timeout=30)
    times = []
    try:
        for _ in range(count):
            start = time.perf_counter()
            url = DENIED
            for _ in range(3):
                response = fetch(connection, url)
                if response.status not in (301, 302, 303, 307):
                    break
                url = response.getheader("Location")
            if response.status != 403:
                raise RuntimeError(f"a blocked page through Squid came with status {response.status}")
            times.append((time.perf_counter() - start) * 1e3)
    finally:
        connection.close()
    return times


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", required=True)
    parser.add_argument("--client", required=True)
    parser.add_argument("--samples", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--seconds", type=int, default=10)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--requests", type=int, default=1000)
    args = parser.parse_args()
    if not shutil.which("squid") and not os.path.exists("/usr/sbin/squid"):
        log("squid is not installed: the ICAP benchmark is skipped (./run setup installs it)")
        return 0
    args.work = os.path.abspath(args.work)
    os.makedirs(args.work, exist_ok=True)
    files = requests(args.work)

    load_before = os.getloadavg()
    serve = Serve(args.tool, os.path.abspath(args.samples), args.work, icap=True)
    squids = {}
    try:
        target = "/anti-phishing?html-quoted-url=%u"
        squids["redirect"] = Squid(args.work, "squid-redirect", f"deny_info 302:http://127.0.0.1:{serve.port}"
                                   f"{target} denied\nhttp_access deny denied")
        squids["icap"] = Squid(args.work, "squid-icap", f"""icap_enable on
icap_service blockpage reqmod_precache icap://127.0.0.1:{serve.icap_port}/anti-phishing bypass=off
adaptation_access blockpage allow denied
adaptation_access blockpage deny all""")
        log(f"blockpage serve --threads {THREADS} on ports {serve.port} (HTTP) and {serve.icap_port} (ICAP); "
            f"{args.rounds} rounds of {args.seconds} s each, interleaved; {args.requests} blocked pages through "
            f"each Squid per round")
        modes = {"icap": serve.icap_port, "http": serve.port}
        for mode, port in modes.items():
            load(args.client, mode, port, files[mode], 2)  # warm-up, not counted
        for name, squid in squids.items():
            blocked_pages(squid.port, 50)
        runs = {mode: [] for mode in modes}
        pages = {name: [] for name in squids}
        for round_number in range(args.rounds):
            order = list(modes) if round_number % 2 == 0 else list(reversed(modes))
            for mode in order:
                runs[mode].append(load(args.client, mode, modes[mode], files[mode], args.seconds))
            for name in (list(squids) if round_number % 2 == 0 else list(reversed(squids))):
                pages[name] += blocked_pages(squids[name].port, args.requests)
    finally:
        for squid in squids.values():
            squid.stop()
        serve_status = serve.stop()
    load_after = os.getloadavg()

    def median(mode, key):
        return statistics.median(run[key] for run in runs[mode])

    def percentile(times, share):
        ordered = sorted(times)
        return ordered[int(share * (len(ordered) - 1))]

    results = {"threads": THREADS, "connections": CONNECTIONS, "seconds": args.seconds, "rounds": runs,
               "squid_ms": {name: {"median": statistics.median(t), "p99": percentile(t, 0.99), "count": len(t)}
                            for name, t in pages.items()},
               "serve_exit_status": serve_status, "load_average_before": load_before,
               "load_average_after": load_after}
    with open(os.path.join(args.work, "icap.json"), "w", encoding="utf-8") as f:
        json.dump(results, f, indent=2)

    print(f"The ICAP service against the HTTP route: the same anti-phishing block, blockpage serve --threads "
          f"{THREADS}, load_client with {CONNECTIONS} persistent connections, medians of {args.rounds} interleaved "
          f"runs of {args.seconds} s; load average {load_before[0]:.1f} before, {load_after[0]:.1f} after (1 min)")
    rows = [["front end", "answers/s", "median", "p99", "errors"]]
    for mode, label in (("icap", "ICAP REQMOD"), ("http", "HTTP GET /anti-phishing")):
        rows.append([label, f"{median(mode, 'rps') / 1e3:.1f}k", f"{median(mode, 'median_ms'):.3f} ms",
                     f"{median(mode, 'p99_ms'):.3f} ms", str(sum(run["errors"] for run in runs[mode]))])
    rows.append(["blocked page through Squid", "", "median", "p99", "pages"])
    for name, label in (("redirect", "deny_info 302, then the page"), ("icap", "ICAP, the page in place")):
        figures = results["squid_ms"][name]
        rows.append([label, "", f"{figures['median']:.3f} ms", f"{figures['p99']:.3f} ms", str(figures["count"])])
    widths = [max(len(row[i]) for row in rows) for i in range(len(rows[0]))]
    for row in rows:
        print("  " + "  ".join(cell.ljust(width) for cell, width in zip(row, widths)))
    ratio = median("icap", "rps") / median("http", "rps")
    faster = results["squid_ms"]["icap"]["median"] < results["squid_ms"]["redirect"]["median"]
    verdict = lambda ok: "ok" if ok else "MISSED"
    print(f"  ICAP/HTTP answers/s {ratio:.2f}x (>=0.8 {verdict(ratio >= 0.8)}); through Squid, ICAP "
          f"{results['squid_ms']['icap']['median']:.3f} ms against the redirect's "
          f"{results['squid_ms']['redirect']['median']:.3f} ms (faster {verdict(faster)})")
    if serve_status != 0:
        print(f"  blockpage serve exited with status {serve_status} on SIGTERM")
    print()
    return 0


if __name__ == "__main__":
    sys.exit(main())

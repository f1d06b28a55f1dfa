#!/usr/bin/env python3
"""The ICAP part of `./run bench`, in one run:

1. `blockpage serve --threads 4` answering the same anti-phishing block as an ICAP REQMOD and as its HTTP route
   (GET /anti-phishing?url=...), both driven by load_client over 64 persistent connections (wrk speaks no ICAP;
   one client for both rows keeps them comparable), in interleaved rounds: answers per second, median and p99.
2. A blocked request through Squid, end to end: by deny_info redirect (Squid's 302, then the page fetched through
   Squid: two round trips) against Squid asking the ICAP service (the page in place: one), each a sequence of
   requests on one keep-alive client connection, in interleaved rounds: median and p99 per blocked page, and how
   often Squid closed the client connection after a page (the client opens it again, as a browser does). Beside
   them, what isolates Squid's part: the same Squid asking a stub ICAP responder of this script that answers the
   bytes our service answered, at once; and Squid's own error page for the denied ACL (no adaptation, no
   redirect).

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
import socket
import statistics
import subprocess
import sys
import threading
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


class StubIcap:
    """An ICAP responder that answers every OPTIONS and every REQMOD with the bytes given, as soon as it has read
    the request: Squid's own cost of an in-place answer, with no service work behind it."""

    def __init__(self, options, reqmod):
        self.answers = {b"OPTIONS": options, b"REQMOD": reqmod}
        self.connections = 0
        self.requests = {method: 0 for method in self.answers}
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            self.connections += 1
            threading.Thread(target=self.serve, args=(client,), daemon=True).start()

    def serve(self, client):
        """Each request is its ICAP head and, for REQMOD, the encapsulated head up to null-body (Squid sends no
        body for a GET)."""
        pending = b""
        with client:
            while True:
                while b"\r\n\r\n" not in pending:
                    data = client.recv(65536)
                    if not data:
                        return
                    pending += data
                head, pending = pending.split(b"\r\n\r\n", 1)
                method = head.split(b" ", 1)[0]
                if method not in self.answers:
                    return
                if method == b"REQMOD":
                    encapsulated = next(line for line in head.split(b"\r\n")
                                        if line.lower().startswith(b"encapsulated:"))
                    size = int(encapsulated.split(b"null-body=")[1])
                    while len(pending) < size:
                        data = client.recv(65536)
                        if not data:
                            return
                        pending += data
                    pending = pending[size:]
                self.requests[method] += 1
                client.sendall(self.answers[method])

    def stop(self):
        self.listener.close()


def exchange(port, request):
    """Our service's whole answer to one ICAP request, on a connection of its own."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as connection:
        connection.sendall(request)
        answer = b""
        while True:
            answer += connection.recv(65536)
            head, _, rest = answer.partition(b"\r\n\r\n")
            if _ and (b"res-body=" not in head or rest.endswith(b"\r\n0\r\n\r\n")):
                return answer


class Pages:
    """Times of blocked pages in ms, and how many times the proxy had closed the client connection before a
    request (the request then went again on a new connection)."""

    def __init__(self):
        self.times = []
        self.reopened = 0


def fetch(connection, url, pages):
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
            pages.reopened += 1
            if attempt:
                raise
    return None


def blocked_pages(squid_port, count, pages):
    """Adds the times of count blocked pages fetched through Squid on one keep-alive connection (following a
    redirect through Squid as a browser does) to pages."""
    connection = http.client.HTTPConnection("127.0.0.1", squid_port, timeout=30)
    try:
        for _ in range(count):
            start = time.perf_counter()
            url = DENIED
            for _ in range(3):
                response = fetch(connection, url, pages)
                if response.status not in (301, 302, 303, 307):
                    break
                url = response.getheader("Location")
            if response.status != 403:
                raise RuntimeError(f"a blocked page through Squid came with status {response.status}")
            pages.times.append((time.perf_counter() - start) * 1e3)
    finally:
        connection.close()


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
    stub = None

    def icap_lines(port):
        return f"""icap_enable on
icap_service blockpage reqmod_precache icap://127.0.0.1:{port}/anti-phishing bypass=off
adaptation_access blockpage allow denied
adaptation_access blockpage deny all"""

    try:
        target = "/anti-phishing?html-quoted-url=%u"
        squids["redirect"] = Squid(args.work, "squid-redirect", f"deny_info 302:http://127.0.0.1:{serve.port}"
                                   f"{target} denied\nhttp_access deny denied")
        squids["icap"] = Squid(args.work, "squid-icap", icap_lines(serve.icap_port))
        # The stub answers what our service answers to the denied request as Squid sends it.
        head = head_lines(REQUEST_HEADERS)
        encapsulated = f"GET {DENIED} HTTP/1.1\r\nHost: www.denied.test\r\n{head}\r\n"
        stub = StubIcap(
            exchange(serve.icap_port, b"OPTIONS icap://127.0.0.1/anti-phishing ICAP/1.0\r\nHost: 127.0.0.1\r\n"
                     b"Encapsulated: null-body=0\r\n\r\n"),
            exchange(serve.icap_port, (f"REQMOD icap://127.0.0.1/anti-phishing ICAP/1.0\r\nHost: 127.0.0.1\r\n"
                                       f"Allow: 204\r\nEncapsulated: req-hdr=0, null-body={len(encapsulated)}"
                                       f"\r\n\r\n{encapsulated}").encode()))
        squids["stub"] = Squid(args.work, "squid-stub", icap_lines(stub.port))
        squids["deny"] = Squid(args.work, "squid-deny", "http_access deny denied")
        log(f"blockpage serve --threads {THREADS} on ports {serve.port} (HTTP) and {serve.icap_port} (ICAP); "
            f"{args.rounds} rounds of {args.seconds} s each, interleaved; {args.requests} blocked pages through "
            f"each Squid per round")
        modes = {"icap": serve.icap_port, "http": serve.port}
        for mode, port in modes.items():
            load(args.client, mode, port, files[mode], 2)  # warm-up, not counted
        for name, squid in squids.items():
            blocked_pages(squid.port, 50, Pages())
        runs = {mode: [] for mode in modes}
        pages = {name: Pages() for name in squids}
        stub_before = (stub.connections, dict(stub.requests))
        for round_number in range(args.rounds):
            order = list(modes) if round_number % 2 == 0 else list(reversed(modes))
            for mode in order:
                runs[mode].append(load(args.client, mode, modes[mode], files[mode], args.seconds))
            for name in (list(squids) if round_number % 2 == 0 else list(reversed(squids))):
                blocked_pages(squids[name].port, args.requests, pages[name])
        stub_counts = {"connections": stub.connections - stub_before[0],
                       **{method.decode(): count - stub_before[1][method] for method, count in stub.requests.items()}}
    finally:
        for squid in squids.values():
            squid.stop()
        if stub:
            stub.stop()
        serve_status = serve.stop()
    load_after = os.getloadavg()

    def median(mode, key):
        return statistics.median(run[key] for run in runs[mode])

    def percentile(times, share):
        ordered = sorted(times)
        return ordered[int(share * (len(ordered) - 1))]

    results = {"threads": THREADS, "connections": CONNECTIONS, "seconds": args.seconds, "rounds": runs,
               "squid_ms": {name: {"median": statistics.median(p.times), "p99": percentile(p.times, 0.99),
                                   "count": len(p.times), "reopened": p.reopened}
                            for name, p in pages.items()},
               "stub_icap": stub_counts, "serve_exit_status": serve_status, "load_average_before": load_before,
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
    rows.append(["blocked page through Squid", "", "median", "p99", "pages (reopened)"])
    for name, label in (("redirect", "deny_info 302, then the page"), ("icap", "ICAP, the page in place"),
                        ("stub", "ICAP, a stub answering the same bytes"),
                        ("deny", "Squid's own error page, no adaptation")):
        figures = results["squid_ms"][name]
        rows.append([label, "", f"{figures['median']:.3f} ms", f"{figures['p99']:.3f} ms",
                     f"{figures['count']} ({figures['reopened']})"])
    widths = [max(len(row[i]) for row in rows) for i in range(len(rows[0]))]
    for row in rows:
        print("  " + "  ".join(cell.ljust(width) for cell, width in zip(row, widths)))
    ratio = median("icap", "rps") / median("http", "rps")
    faster = results["squid_ms"]["icap"]["median"] < results["squid_ms"]["redirect"]["median"]
    verdict = lambda ok: "ok" if ok else "MISSED"
    print(f"  ICAP/HTTP answers/s {ratio:.2f}x (>=0.8 {verdict(ratio >= 0.8)}); through Squid, ICAP "
          f"{results['squid_ms']['icap']['median']:.3f} ms against the redirect's "
          f"{results['squid_ms']['redirect']['median']:.3f} ms (faster {verdict(faster)})")
    print(f"  the stub saw {stub_counts['connections']} new ICAP connections, {stub_counts['OPTIONS']} OPTIONS and "
          f"{stub_counts['REQMOD']} REQMODs during the timed rounds")
    icap = results["squid_ms"]["icap"]
    if icap["reopened"]:
        print(f"  Squid closed the client connection after {icap['reopened']} of {icap['count']} in-place pages "
              f"(the stub's: {results['squid_ms']['stub']['reopened']}): it stores a REQMOD answer whose body came "
              f"whole in one read as truncated (Squid bug 5187's regression, in 5.x), so each next request costs a "
              f"round trip and a new connection")
    if serve_status != 0:
        print(f"  blockpage serve exited with status {serve_status} on SIGTERM")
    print()
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The server part of `./run bench`: `blockpage serve` against nginx serving the same page as a static file.

Both run on loopback ports of their own, in one run: nginx (4 workers, its own configuration and prefix in the
work folder) and `blockpage serve --threads 4`, each measured with wrk (4 threads, 64 keep-alive connections)
in interleaved rounds, then the memory of each with many idle connections opened by this script. More rows in
the same rounds tell where the server's time goes: the same server answering /healthz (no composition), a
server with one thread, the access log's cost (a server logging to a file in the combined format beside nginx
logging the same format through its own buffer), and the scale-out recipe (haproxy in front of one and of three
servers that take the PROXY protocol). Prints the table and writes the figures to WORK/server.json.

Usage: server_bench.py --tool BLOCKPAGE --samples DIR --work DIR [--seconds S] [--rounds N] [--idle N]
"""
import argparse
import http.client
import json
import os
import re
import resource
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import threading
import time
import urllib.parse

# The blocked address of the benchmark page: with the sample anti-phishing template it gives a page of 3 to 4 KB.
BLOCKED_URL = "http://login.example-bank.test/account/verify?session=8f3a21&user=guest"
# What a browser's top-level navigation sends, so that both servers are asked for the page.
REQUEST_HEADERS = {"Accept": "text/html,application/xhtml+xml", "Sec-Fetch-Dest": "document"}
THREADS = 4
CONNECTIONS = 64


def log(text):
    print(f"bench: server: {text}", file=sys.stderr, flush=True)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, seconds=10.0):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return True
        except OSError:
            time.sleep(0.05)
    return False


def get(port, target):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    try:
        connection.request("GET", target, headers=REQUEST_HEADERS)
        response = connection.getresponse()
        return response.status, response.read()
    finally:
        connection.close()


def rss_kib(pids):
    """Resident memory of the processes together, in KiB."""
    total = 0
    for pid in pids:
        with open(f"/proc/{pid}/status", encoding="ascii") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    total += int(line.split()[1])
    return total


def sockets_of(pid):
    count = 0
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            if os.readlink(f"/proc/{pid}/fd/{fd}").startswith("socket:"):
                count += 1
        except OSError:
            pass
    return count


def children_of(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children", encoding="ascii") as f:
            return [int(child) for child in f.read().split()]
    except OSError:
        return []


class Serve:
    """`blockpage serve` on a port of its choosing (and an ICAP port, with icap=True; an HTTPS port minting from the
    CA in ca_dir, with ca_dir); without options, with its log off (--quiet); listen="--proxy-listen" for a listener
    of the PROXY protocol."""

    def __init__(self, tool, samples, work, threads=THREADS, icap=False, templates=None, name=None,
                 options=("--quiet",), listen="--listen", ca_dir=None):
        name = name or f"serve-{threads}{'-icap' if icap else ''}"
        self.stderr = open(os.path.join(work, f"{name}.stderr"), "w", encoding="utf-8")
        command = [tool, "serve", listen, "127.0.0.1:0", "--threads", str(threads), *options,
                   "--templates", templates or os.path.join(samples, "templates"),
                   "--translations", os.path.join(samples, "translations")]
        if icap:
            command += ["--icap-listen", "127.0.0.1:0"]
        if ca_dir:
            command += ["--tls-listen", "127.0.0.1:0", "--ca-cert", os.path.join(ca_dir, "ca.crt"),
                        "--ca-key", os.path.join(ca_dir, "ca.key")]
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=self.stderr, text=True)
        ports = {}
        for _ in range(1 + bool(icap) + bool(ca_dir)):
            line = self.process.stdout.readline()
            match = re.match(r"listening on (https?|icap)://127\.0\.0\.1:(\d+)/", line)
            if not match:
                self.stop()
                raise RuntimeError(f"blockpage serve did not say where it listens (line: {line.strip()!r})")
            ports[match.group(1)] = int(match.group(2))
        self.port = ports["http"]
        self.icap_port = ports.get("icap")
        self.tls_port = ports.get("https")
        # Whatever else it prints is read and dropped, so that it never blocks on a full pipe.
        threading.Thread(target=self.process.stdout.read, daemon=True).start()

    def pids(self):
        return [self.process.pid]

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.stderr.close()
        return self.process.returncode


class Nginx:
    """nginx with 4 workers serving root/ on a free loopback port, with a configuration and prefix of its own;
    with log, its access log in the combined format through its own buffer (64 KB, written at least each second)."""

    def __init__(self, work, root, connections, log=False):
        self.port = free_port()
        prefix = os.path.join(work, "nginx-log" if log else "nginx")
        os.makedirs(os.path.join(prefix, "logs"), exist_ok=True)
        user = "user root root;\n" if os.geteuid() == 0 else ""
        config = os.path.join(prefix, "nginx.conf")
        with open(config, "w", encoding="ascii") as f:
            f.write(f"""{user}worker_processes {THREADS};
daemon off;
pid {prefix}/nginx.pid;
error_log {prefix}/logs/error.log warn;
worker_rlimit_nofile {connections + 1024};
events {{
    worker_connections {connections + 512};
}}
http {{
    {f"access_log {prefix}/logs/access.log combined buffer=64k flush=1s;" if log else "access_log off;"}
    default_type text/html;
    sendfile on;
    tcp_nopush on;
    keepalive_timeout 65;
    keepalive_requests 100000000;
    client_body_temp_path {prefix}/client_body;
    proxy_temp_path {prefix}/proxy;
    fastcgi_temp_path {prefix}/fastcgi;
    uwsgi_temp_path {prefix}/uwsgi;
    scgi_temp_path {prefix}/scgi;
    server {{
        listen 127.0.0.1:{self.port};
        root {root};
    }}
}}
""")
        nginx = shutil.which("nginx") or "/usr/sbin/nginx"
        self.process = subprocess.Popen([nginx, "-p", prefix, "-c", config, "-e", f"{prefix}/logs/error.log"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_for_port(self.port):
            self.stop()
            raise RuntimeError(f"nginx did not start (see {prefix}/logs/error.log)")

    def pids(self):
        return [self.process.pid] + children_of(self.process.pid)

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGQUIT)
            try:
                self.process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class Haproxy:
    """haproxy (4 threads) on a free loopback port in front of the given servers' PROXY listeners, as the
    README's scale-out recipe: health checks on /readyz, send-proxy-v2, connections to the servers kept alive."""

    def __init__(self, work, name, server_ports):
        self.port = free_port()
        prefix = os.path.join(work, name)
        os.makedirs(prefix, exist_ok=True)
        servers = "".join(f"    server s{i} 127.0.0.1:{port} check inter 1s send-proxy-v2\n"
                          for i, port in enumerate(server_ports))
        config = os.path.join(prefix, "haproxy.cfg")
        with open(config, "w", encoding="ascii") as f:
            f.write(f"""global
    nbthread {THREADS}
    maxconn 4096
defaults
    mode http
    timeout connect 2s
    timeout client 30s
    timeout server 30s
    http-reuse always
frontend pages
    bind 127.0.0.1:{self.port}
    default_backend serve
backend serve
    balance roundrobin
    option httpchk GET /readyz
{servers}""")
        haproxy = shutil.which("haproxy") or "/usr/sbin/haproxy"
        self.log = open(os.path.join(prefix, "haproxy.log"), "w", encoding="utf-8")
        self.process = subprocess.Popen([haproxy, "-db", "-f", config], stdout=self.log, stderr=self.log)
        if not wait_for_port(self.port):
            self.stop()
            raise RuntimeError(f"haproxy did not start (see {prefix}/haproxy.log)")

    def pids(self):
        return [self.process.pid]

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()


def parse_duration(text):
    match = re.fullmatch(r"([\d.]+)(us|ms|s|m)", text)
    scale = {"us": 1e-3, "ms": 1.0, "s": 1e3, "m": 60e3}[match.group(2)]
    return float(match.group(1)) * scale


def wrk(port, target, seconds):
    """One wrk run: requests per second, median and 99th percentile latency (ms), answers that were not 2xx."""
    command = ["wrk", "-t", str(THREADS), "-c", str(CONNECTIONS), "-d", f"{seconds}s", "--latency"]
    for name, value in REQUEST_HEADERS.items():
        command += ["-H", f"{name}: {value}"]
    command.append(f"http://127.0.0.1:{port}{target}")
    out = subprocess.run(command, capture_output=True, text=True, check=True).stdout
    rate = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    median = parse_duration(re.search(r"^\s+50%\s+(\S+)", out, re.M).group(1))
    p99 = parse_duration(re.search(r"^\s+99%\s+(\S+)", out, re.M).group(1))
    other = re.search(r"Non-2xx or 3xx responses:\s+(\d+)", out)
    errors = re.search(r"Socket errors: (.*)", out)
    return {"rps": rate, "median_ms": median, "p99_ms": p99, "non_2xx": int(other.group(1)) if other else 0,
            "socket_errors": errors.group(1).strip() if errors else ""}


def idle_memory(server, count):
    """RSS of the server before and while count connections are open and idle, and the sockets it holds then."""
    before = rss_kib(server.pids())
    held = []
    try:
        for _ in range(count):
            held.append(socket.create_connection(("127.0.0.1", server.port), timeout=10))
        time.sleep(2.0)  # let every connection be accepted and settle
        during = rss_kib(server.pids())
        sockets = sum(sockets_of(pid) for pid in server.pids())
    finally:
        for s in held:
            s.close()
    return {"connections": len(held), "rss_before_kib": before, "rss_idle_kib": during, "server_sockets": sockets}


def wait_for_health(port, target, seconds=30):
    """Until haproxy has found a server up and passes a page through."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            if get(port, target)[0] == 403:
                return
        except OSError:
            pass
        time.sleep(0.2)
    raise RuntimeError(f"haproxy on port {port} passed no page within {seconds} s")


def big_page_templates(samples, work):
    """A copy of the sample templates whose anti-phishing page is about 104 KB (a comment pads it)."""
    folder = os.path.join(work, "big-templates")
    shutil.rmtree(folder, ignore_errors=True)
    shutil.copytree(os.path.join(samples, "templates"), folder)
    with open(os.path.join(folder, "anti_phishing.html"), "a", encoding="utf-8") as f:
        f.write("<!-- " + "padding " * 12500 + "-->\n")
    return folder


def storm_memory(server, target, non_reading, resets, settle=10.0, pipelined=16):
    """RSS of the server idle; while non_reading connections that each sent pipelined requests for target never read
    (more than the sockets' buffers take, so that the server holds an answer for each), and 10 s after they went;
    and 10 s after resets connections that each sent a request and reset (SO_LINGER 0) at once."""
    request = (f"GET {target} HTTP/1.1\r\nHost: bench\r\n" +
               "".join(f"{k}: {v}\r\n" for k, v in REQUEST_HEADERS.items()) + "\r\n").encode()
    pids = server.pids()
    idle = rss_kib(pids)
    held = []
    peak = idle
    try:
        for _ in range(non_reading):
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)  # the answer stays in the server
            s.connect(("127.0.0.1", server.port))
            s.sendall(request * pipelined)
            held.append(s)
        time.sleep(2.0)
        peak = rss_kib(pids)
    finally:
        for s in held:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
            s.close()
    time.sleep(settle)
    after_non_reading = rss_kib(pids)
    for _ in range(resets):
        with socket.create_connection(("127.0.0.1", server.port), timeout=10) as s:
            s.sendall(request)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
    time.sleep(settle)
    after_resets = rss_kib(pids)
    return {"non_reading": non_reading, "resets": resets, "rss_idle_kib": idle, "rss_non_reading_kib": peak,
            "rss_after_non_reading_kib": after_non_reading, "rss_after_resets_kib": after_resets}


def median_of(runs, key):
    return statistics.median(run[key] for run in runs)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", required=True)
    parser.add_argument("--samples", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--seconds", type=int, default=10)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--idle", type=int, default=10000)
    parser.add_argument("--storm", type=int, default=3000, help="connections that never read, in the storm")
    parser.add_argument("--resets", type=int, default=20000, help="connections reset at once, in the storm")
    args = parser.parse_args()

    if subprocess.run([args.tool, "serve", "--help"], capture_output=True).returncode != 0:
        log("this blockpage has no serve subcommand: the server benchmark is skipped")
        return 0
    for program in ("wrk", "nginx", "haproxy"):
        if not shutil.which(program) and not os.path.exists(f"/usr/sbin/{program}"):
            log(f"{program} is not installed: the server benchmark is skipped (./run setup installs it)")
            return 0

    # The client's idle connections and the servers' descriptors: as many as the hard limit allows.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    wanted = args.idle + 1024
    if hard != resource.RLIM_INFINITY and hard < wanted:
        args.idle = max(0, hard - 1024)
        log(f"the descriptor limit ({hard}) allows only {args.idle} idle connections")
        wanted = hard
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, wanted), hard))

    args.work = os.path.abspath(args.work)
    os.makedirs(args.work, exist_ok=True)
    www = os.path.join(args.work, "www")
    os.makedirs(www, exist_ok=True)
    target = "/anti-phishing?url=" + urllib.parse.quote(BLOCKED_URL, safe="")

    load_before = os.getloadavg()
    serve = Serve(args.tool, os.path.abspath(args.samples), args.work)
    nginx = None
    single = None
    others = []
    try:
        status, page = get(serve.port, target)
        if status != 403 or b"</html>" not in page:
            raise RuntimeError(f"blockpage serve answered {status} with {len(page)} bytes for {target}")
        with open(os.path.join(www, "page.html"), "wb") as f:
            f.write(page)
        nginx = Nginx(args.work, www, args.idle)
        status, copy = get(nginx.port, "/page.html")
        if status != 200 or len(copy) != len(page):
            raise RuntimeError(f"nginx answered {status} with {len(copy)} bytes")
        log(f"page of {len(page)} bytes; blockpage serve on port {serve.port}, nginx on port {nginx.port}; "
            f"{args.rounds} rounds of {args.seconds} s each, interleaved")

        # Two more rows tell where the server's time goes: the same server answering /healthz (no composition),
        # and a server with one thread.
        single = Serve(args.tool, os.path.abspath(args.samples), args.work, threads=1)
        samples = os.path.abspath(args.samples)
        # The log's cost: the same server logging each request to a file, combined; nginx logging the same.
        logged = Serve(args.tool, samples, args.work, name="serve-log",
                       options=("--log-file", os.path.join(args.work, "serve-access.log"), "--log-format", "combined"))
        others.append(logged)
        nginx_log = Nginx(args.work, www, args.idle, log=True)
        others.append(nginx_log)
        # The scale-out recipe: haproxy in front of one server, and of three.
        behind = [Serve(args.tool, samples, args.work, name=f"serve-proxied-{i}", listen="--proxy-listen",
                        options=("--quiet", "--trusted-proxy", "127.0.0.1/32")) for i in range(3)]
        others.extend(behind)
        haproxy_one = Haproxy(args.work, "haproxy-1", [behind[0].port])
        haproxy_three = Haproxy(args.work, "haproxy-3", [b.port for b in behind])
        others.extend([haproxy_one, haproxy_three])
        wait_for_health(haproxy_one.port, target)
        wait_for_health(haproxy_three.port, target)
        servers = {"nginx": (nginx, "/page.html"), "serve": (serve, target), "serve_healthz": (serve, "/healthz"),
                   "serve_one_thread": (single, target), "serve_log": (logged, target),
                   "nginx_log": (nginx_log, "/page.html"), "haproxy_one": (haproxy_one, target),
                   "haproxy_three": (haproxy_three, target)}
        for name, (server, path) in servers.items():
            wrk(server.port, path, 2)  # warm-up, not counted
        runs = {name: [] for name in servers}
        for round_number in range(args.rounds):
            order = list(servers) if round_number % 2 == 0 else list(reversed(servers))
            for name in order:
                server, path = servers[name]
                runs[name].append(wrk(server.port, path, args.seconds))
        memory = {name: idle_memory(servers[name][0], args.idle) for name in ("nginx", "serve")}

        # Storms, with a page of about 104 KB: connections that never read their answer, then resets; each server
        # fresh, measured alone.
        big = Serve(args.tool, os.path.abspath(args.samples), args.work,
                    templates=big_page_templates(os.path.abspath(args.samples), args.work), name="serve-big")
        try:
            status, big_page = get(big.port, target)
            with open(os.path.join(www, "big.html"), "wb") as f:
                f.write(big_page)
            storms = {"serve": storm_memory(big, target, args.storm, args.resets),
                      "nginx": storm_memory(nginx, "/big.html", args.storm, args.resets)}
            storms["serve_10000"] = storm_memory(big, target, args.idle, 0, settle=2.0)
        finally:
            big.stop()
    finally:
        for other in reversed(others):
            other.stop()
        if single:
            single.stop()
        if nginx:
            nginx.stop()
        serve_status = serve.stop()
    # Other work on the machine takes CPU from both servers and from wrk alike: the load shows how much there was.
    load_after = os.getloadavg()

    results = {"page_bytes": len(page), "threads": THREADS, "connections": CONNECTIONS, "seconds": args.seconds,
               "rounds": runs, "idle": memory, "storms": storms, "big_page_bytes": len(big_page),
               "serve_exit_status": serve_status,
               "load_average_before": load_before, "load_average_after": load_after}
    with open(os.path.join(args.work, "server.json"), "w", encoding="utf-8") as f:
        json.dump(results, f, indent=2)

    def row(label, name):
        r = runs[name]
        m = memory.get(name)
        return [label, f"{median_of(r, 'rps') / 1e3:.0f}k", f"{median_of(r, 'median_ms'):.3f} ms",
                f"{median_of(r, 'p99_ms'):.3f} ms", f"{m['rss_before_kib'] / 1024:.1f} MB" if m else "-",
                f"{m['rss_idle_kib'] / 1024:.1f} MB ({m['server_sockets']} sockets)" if m else "-"]

    header = ["server", "requests/s", "median", "p99", "RSS", f"RSS, {args.idle} idle connections"]
    rows = [row(f"nginx, {THREADS} workers, static file", "nginx"),
            row(f"blockpage serve --threads {THREADS}", "serve"),
            row("  the same, /healthz (nothing composed)", "serve_healthz"),
            row("  blockpage serve --threads 1", "serve_one_thread"),
            row("  the same, log file, combined (the others --quiet)", "serve_log"),
            row(f"nginx, the same, its buffered combined log", "nginx_log"),
            row(f"haproxy ({THREADS} threads) in front of 1 serve --threads {THREADS}", "haproxy_one"),
            row(f"haproxy ({THREADS} threads) in front of 3 serve --threads {THREADS}", "haproxy_three")]
    widths = [max(len(str(cell)) for cell in column) for column in zip(header, *rows)]
    print(f"The block-page server against nginx: a {len(page)}-byte anti-phishing page over loopback, wrk with "
          f"{THREADS} threads and {CONNECTIONS} keep-alive connections, medians of {args.rounds} interleaved runs "
          f"of {args.seconds} s; load average {load_before[0]:.1f} before, {load_after[0]:.1f} after (1 min)")
    line = "  ".join(cell.ljust(width) for cell, width in zip(header, widths))
    print("  " + line)
    print("  " + "-" * len(line))
    for r in rows:
        print("  " + "  ".join(cell.ljust(width) for cell, width in zip(r, widths)))
    rps = median_of(runs["serve"], "rps") / median_of(runs["nginx"], "rps")
    p99 = median_of(runs["serve"], "p99_ms") / median_of(runs["nginx"], "p99_ms")
    idle_mb = memory["serve"]["rss_idle_kib"] / 1024
    verdict = lambda ok: "ok" if ok else "MISSED"
    print(f"  requests/s serve/nginx {rps:.2f}x (>=1 {verdict(rps >= 1)}); p99 serve/nginx {p99:.2f}x "
          f"(<=2 {verdict(p99 <= 2)}); serve with {memory['serve']['connections']} idle connections {idle_mb:.1f} MB "
          f"(<100 MB {verdict(idle_mb < 100)})")
    mb = lambda kib: f"{kib / 1024:.1f} MB"  # noqa: E731
    print(f"  storms with a {len(big_page)}-byte page: RSS idle, with {args.storm} connections that never read, 10 s "
          f"after they went, 10 s after {args.resets} resets")
    for name in ("serve", "nginx"):
        m = storms[name]
        back = max(m["rss_after_non_reading_kib"], m["rss_after_resets_kib"]) / max(1, m["rss_idle_kib"])
        print(f"    {name}: {mb(m['rss_idle_kib'])}, {mb(m['rss_non_reading_kib'])}, "
              f"{mb(m['rss_after_non_reading_kib'])}, {mb(m['rss_after_resets_kib'])} "
              f"({back:.2f}x idle; <=2 {verdict(back <= 2)})")
    m = storms["serve_10000"]
    print(f"  serve with {m['non_reading']} connections that never read the {len(big_page)}-byte page: "
          f"{mb(m['rss_non_reading_kib'])} ({(m['rss_non_reading_kib'] - m['rss_idle_kib']) / max(1, m['non_reading']):.1f}"
          f" KiB each over idle)")
    for name in runs:
        other = sum(run["non_2xx"] for run in runs[name])
        errors = [run["socket_errors"] for run in runs[name] if run["socket_errors"]]
        if errors:
            print(f"  {name}: wrk socket errors: {'; '.join(errors)}")
        if name == "nginx" and other:
            print(f"  nginx: {other} answers were not 2xx")
    log_cost = median_of(runs["serve_log"], "rps") / median_of(runs["serve"], "rps")
    log_nginx = median_of(runs["serve_log"], "rps") / median_of(runs["nginx_log"], "rps")
    scale = median_of(runs["haproxy_three"], "rps") / median_of(runs["haproxy_one"], "rps")
    print(f"  with the log on: {log_cost:.2f}x the throughput --quiet (>=0.9 {verdict(log_cost >= 0.9)}), "
          f"{log_nginx:.2f}x nginx with its buffered combined log (>=1.3 {verdict(log_nginx >= 1.3)}); "
          f"through haproxy, three servers {scale:.2f}x one")
    if serve_status != 0:
        print(f"  blockpage serve exited with status {serve_status} on SIGTERM")
    print()
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The HTTPS part of `./run bench`, beside server_bench.py (whose helpers it uses): `blockpage serve --tls-listen` minting from a CA
against nginx with an ECDSA P-256 certificate from the same CA, the same page, 4 threads or workers each, in one
run and interleaved rounds:

  - full TLS 1.3 handshakes per second, one request each on a new connection (blockpage_tls_client, no
    resumption, 8 client threads);
  - handshakes for names never seen before (each minted) against a cached name, and the minting time alone
    (blockpage_tls_client mint: p50 and p99 of 20,000 certificates);
  - HTTPS keep-alive requests per second and p99 (wrk, 4 threads, 64 connections);
  - the server's RSS before and after a million handshakes with random names (measured, not asserted);
  - CPU per full handshake by key-exchange group (the servers' own CPU time over the run, per handshake; every
    client names its group, since this machine's OpenSSL would offer P-384 first): X25519, P-256 and P-384;
  - memory per TLS connection held idle (the handshake done, no request) and half-open (the ClientHello sent,
    the server's answer never read): the growth of the servers' RSS over 1,000 connections, per connection.

Prints the comparisons and writes the figures to WORK/tls.json.

Usage: tls_bench.py --tool BLOCKPAGE --client BLOCKPAGE_TLS_CLIENT --samples DIR --work DIR [--seconds S]
                    [--rounds N] [--million N]
"""
import argparse
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import time
import urllib.parse

import server_bench as base

CLIENT_THREADS = 8


def log(text):
    print(f"bench: tls: {text}", file=sys.stderr, flush=True)


class TlsNginx:
    """nginx with 4 workers serving root/ over HTTPS with the certificate and key given."""

    def __init__(self, work, root, certificate, key):
        self.port = base.free_port()
        prefix = os.path.join(work, "nginx-tls")
        os.makedirs(os.path.join(prefix, "logs"), exist_ok=True)
        user = "user root root;\n" if os.geteuid() == 0 else ""
        config = os.path.join(prefix, "nginx.conf")
        with open(config, "w", encoding="ascii") as f:
            f.write(f"""{user}worker_processes {base.THREADS};
daemon off;
pid {prefix}/nginx.pid;
error_log {prefix}/logs/error.log warn;
events {{
    worker_connections 4096;
}}
http {{
    access_log off;
    default_type text/html;
    keepalive_timeout 65;
    keepalive_requests 100000000;
    client_body_temp_path {prefix}/client_body;
    proxy_temp_path {prefix}/proxy;
    fastcgi_temp_path {prefix}/fastcgi;
    uwsgi_temp_path {prefix}/uwsgi;
    scgi_temp_path {prefix}/scgi;
    ssl_protocols TLSv1.2 TLSv1.3;
    ssl_session_cache shared:SSL:10m;
    ssl_session_tickets on;
    server {{
        listen 127.0.0.1:{self.port} ssl;
        ssl_certificate {certificate};
        ssl_certificate_key {key};
        root {root};
    }}
}}
""")
        nginx = shutil.which("nginx") or "/usr/sbin/nginx"
        self.process = subprocess.Popen([nginx, "-p", prefix, "-c", config, "-e", f"{prefix}/logs/error.log"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not base.wait_for_port(self.port):
            self.stop()
            raise RuntimeError(f"nginx did not start (see {prefix}/logs/error.log)")

    def pids(self):
        return [self.process.pid] + base.children_of(self.process.pid)

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGQUIT)
            try:
                self.process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


GROUPS = ("X25519", "P-256", "P-384")
HELD = 1000


def handshakes(client, port, path, seconds=None, count=None, name=None, random_suffix=None, group="X25519"):
    command = [client, "handshakes", f"127.0.0.1:{port}", "--threads", str(CLIENT_THREADS), "--path", path,
               "--group", group]
    command += ["--count", str(count)] if count else ["--seconds", str(seconds)]
    command += ["--random-names", random_suffix] if random_suffix else ["--name", name or "bench.example"]
    out = subprocess.run(command, capture_output=True, text=True, check=True).stdout
    return json.loads(out)


def cpu_seconds(pids):
    """User and system CPU time of the processes (all their threads)."""
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat", encoding="ascii") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except OSError:
            pass
    return total / os.sysconf("SC_CLK_TCK")


def cpu_per_handshake(client, server, port, path, seconds, group):
    """Microseconds of the server's CPU per full handshake (and its request) with the group's key share."""
    before = cpu_seconds(server.pids())
    run = handshakes(client, port, path, seconds=seconds, group=group)
    spent = cpu_seconds(server.pids()) - before
    return {"group": group, "completed": run["completed"], "failures": run["failures"], "rate": run["rate"],
            "cpu_us": spent * 1e6 / run["completed"] if run["completed"] else None}


def memory_per_connection(client, server, port, stage):
    """Bytes of the server's RSS per TLS connection held at the stage (X25519)."""
    before = base.rss_kib(server.pids())
    holder = subprocess.Popen([client, "hold", f"127.0.0.1:{port}", "--count", str(HELD), "--stage", stage,
                               "--group", "X25519", "--name", "bench.example"],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    line = holder.stdout.readline()
    held = json.loads(line)["held"] if line else 0
    time.sleep(0.5)
    grown = base.rss_kib(server.pids()) - before
    holder.stdin.close()
    holder.wait(timeout=60)
    time.sleep(1)
    return {"stage": stage, "held": held, "bytes_per_connection": grown * 1024 / held if held else None}


def wrk_https(port, target, seconds):
    command = ["wrk", "-t", str(base.THREADS), "-c", str(base.CONNECTIONS), "-d", f"{seconds}s", "--latency"]
    for name, value in base.REQUEST_HEADERS.items():
        command += ["-H", f"{name}: {value}"]
    command.append(f"https://127.0.0.1:{port}{target}")
    out = subprocess.run(command, capture_output=True, text=True, check=True).stdout
    rate = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    p99 = base.parse_duration(re.search(r"^\s+99%\s+(\S+)", out, re.M).group(1))
    median = base.parse_duration(re.search(r"^\s+50%\s+(\S+)", out, re.M).group(1))
    return {"rps": rate, "median_ms": median, "p99_ms": p99}


def make_certificates(tool, work):
    """A fresh CA (blockpage ca create) and a P-256 certificate for bench.example from it, for nginx."""
    folder = os.path.join(work, "tls")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    subprocess.run([tool, "ca", "create", "--out", os.path.join(folder, "ca")], capture_output=True, check=True)
    key = os.path.join(folder, "nginx.key")
    certificate = os.path.join(folder, "nginx.crt")
    extensions = os.path.join(folder, "leaf.ext")
    with open(extensions, "w", encoding="ascii") as f:
        f.write("subjectAltName=DNS:bench.example,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n")
    subprocess.run(["sh", "-c", f"openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout {key} "
                    f"-subj /CN=bench.example | openssl x509 -req -CA {folder}/ca/ca.crt -CAkey {folder}/ca/ca.key "
                    f"-CAcreateserial -days 30 -extfile {extensions} -out {certificate}"],
                   capture_output=True, check=True, cwd=folder)
    return os.path.join(folder, "ca"), certificate, key


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[1])
    parser.add_argument("--tool", required=True)
    parser.add_argument("--client", required=True)
    parser.add_argument("--samples", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--seconds", type=int, default=10)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--million", type=int, default=1000000, help="handshakes with random names before the RSS")
    args = parser.parse_args()
    for program in ("wrk", "nginx", "openssl"):
        if not shutil.which(program) and not os.path.exists(f"/usr/sbin/{program}"):
            log(f"{program} is not installed: the HTTPS benchmark is skipped (./run setup installs it)")
            return 0
    if subprocess.run([args.tool, "ca", "--help"], capture_output=True).returncode != 0:
        log("this blockpage has no HTTPS: the HTTPS benchmark is skipped")
        return 0
    args.work = os.path.abspath(args.work)
    os.makedirs(args.work, exist_ok=True)
    client = args.client
    target = "/anti-phishing?url=" + urllib.parse.quote(base.BLOCKED_URL, safe="")

    ca_dir, certificate, key = make_certificates(args.tool, args.work)
    # One client address makes all the connections here: its shares are lifted to the whole cap.
    serve = base.Serve(args.tool, os.path.abspath(args.samples), args.work, name="serve-tls", ca_dir=ca_dir,
                       options=("--quiet", "--max-connections-per-address", "10000",
                                "--max-handshakes-per-address", "10000"))
    nginx = None
    load_before = os.getloadavg()
    try:
        status, body = base.get(serve.port, target)
        if status != 403 or b"</html>" not in body:
            raise RuntimeError(f"blockpage serve answered {status} with {len(body)} bytes for {target}")
        www = os.path.join(args.work, "www")
        os.makedirs(www, exist_ok=True)
        with open(os.path.join(www, "page.html"), "wb") as f:
            f.write(body)
        page = "/page.html"
        nginx = TlsNginx(args.work, www, certificate, key)
        log(f"page of {len(body)} bytes; serve on https port {serve.tls_port}, nginx on {nginx.port}; {args.rounds} "
            f"rounds of {args.seconds} s each, interleaved")
        # Warm-up (the cached name is minted here), not counted.
        handshakes(client, serve.tls_port, target, seconds=2)
        handshakes(client, nginx.port, page, seconds=2)
        rows = {"nginx_full": [], "serve_full": [], "serve_minted": [], "nginx_keepalive": [],
                "serve_keepalive": []}
        for round_number in range(args.rounds):
            steps = [("nginx_full", lambda: handshakes(client, nginx.port, page, seconds=args.seconds)),
                     ("serve_full", lambda: handshakes(client, serve.tls_port, target, seconds=args.seconds)),
                     ("serve_minted", lambda: handshakes(client, serve.tls_port, target, seconds=args.seconds,
                                                         random_suffix="minted.example")),
                     ("nginx_keepalive", lambda: wrk_https(nginx.port, page, args.seconds)),
                     ("serve_keepalive", lambda: wrk_https(serve.tls_port, target, args.seconds))]
            if round_number % 2:
                steps.reverse()
            for name, step in steps:
                rows[name].append(step())
        by_group = {"serve": [cpu_per_handshake(client, serve, serve.tls_port, target, args.seconds, group)
                              for group in GROUPS],
                    "nginx": [cpu_per_handshake(client, nginx, nginx.port, page, args.seconds, group)
                              for group in GROUPS]}
        held = {"serve": [memory_per_connection(client, serve, serve.tls_port, stage)
                          for stage in ("idle", "half-open")],
                "nginx": [memory_per_connection(client, nginx, nginx.port, stage) for stage in ("idle", "half-open")]}
        minting = json.loads(subprocess.run([client, "mint", "--ca-cert", os.path.join(ca_dir, "ca.crt"),
                                             "--ca-key", os.path.join(ca_dir, "ca.key"), "--count", "20000"],
                                            capture_output=True, text=True, check=True).stdout)
        rss_before = base.rss_kib(serve.pids())
        log(f"{args.million} handshakes with random names, a few minutes")
        million = handshakes(client, serve.tls_port, "/healthz", count=args.million, random_suffix="rss.example")
        rss_after = base.rss_kib(serve.pids())
    finally:
        if nginx:
            nginx.stop()
        serve_status = serve.stop()
    load_after = os.getloadavg()

    def med(name, key):
        return statistics.median(run[key] for run in rows[name])

    results = {"rounds": rows, "by_group": by_group, "held": held, "minting": minting, "million": million, "rss_before_kib": rss_before,
               "rss_after_kib": rss_after, "serve_exit_status": serve_status,
               "load_average_before": load_before, "load_average_after": load_after}
    with open(os.path.join(args.work, "tls.json"), "w", encoding="utf-8") as f:
        json.dump(results, f, indent=2)

    verdict = lambda ok: "ok" if ok else "MISSED"
    print(f"HTTPS: blockpage serve --tls-listen (minting) against nginx (ECDSA P-256 certificate), {base.THREADS} "
          f"threads/workers each, medians of {args.rounds} interleaved runs of {args.seconds} s; load average "
          f"{load_before[0]:.1f} before, {load_after[0]:.1f} after (1 min)")
    full = med("serve_full", "rate") / med("nginx_full", "rate")
    print(f"  full TLS 1.3 handshakes, one request each ({CLIENT_THREADS} client threads): nginx "
          f"{med('nginx_full', 'rate'):.0f}/s, serve {med('serve_full', 'rate'):.0f}/s: {full:.2f}x "
          f"(>=1 {verdict(full >= 1)})")
    minted = med("serve_minted", "handshake_median_us") / med("serve_full", "handshake_median_us")
    print(f"  new names (each minted) against a cached name: handshake median {med('serve_minted', 'handshake_median_us'):.0f} "
          f"us vs {med('serve_full', 'handshake_median_us'):.0f} us: {minted:.2f}x (<=1.5 {verdict(minted <= 1.5)}), "
          f"p99 {med('serve_minted', 'handshake_p99_us'):.0f} vs {med('serve_full', 'handshake_p99_us'):.0f} us, "
          f"{med('serve_minted', 'rate'):.0f} vs {med('serve_full', 'rate'):.0f} handshakes/s; minting alone p50 "
          f"{minting['mint_median_us']:.0f} us, p99 {minting['mint_p99_us']:.0f} us (<1000 "
          f"{verdict(minting['mint_p99_us'] < 1000)}); a cached name found in {minting['find_median_us']:.2f} us")
    rps = med("serve_keepalive", "rps") / med("nginx_keepalive", "rps")
    p99 = med("serve_keepalive", "p99_ms") / med("nginx_keepalive", "p99_ms")
    print(f"  keep-alive HTTPS (wrk, {base.CONNECTIONS} connections): nginx {med('nginx_keepalive', 'rps') / 1e3:.0f}k/s "
          f"p99 {med('nginx_keepalive', 'p99_ms'):.3f} ms, serve {med('serve_keepalive', 'rps') / 1e3:.0f}k/s p99 "
          f"{med('serve_keepalive', 'p99_ms'):.3f} ms: {rps:.2f}x (>=1 {verdict(rps >= 1)}), p99 {p99:.2f}x "
          f"(<=2 {verdict(p99 <= 2)})")
    for server in ("serve", "nginx"):
        figures = ", ".join(f"{row['group']} {row['cpu_us']:.0f} us ({row['rate']:.0f}/s)" if row["completed"]
                            else f"{row['group']} refused ({row['failures']} of {row['failures']})"
                            for row in by_group[server])
        print(f"  CPU of {server} per full TLS 1.3 handshake and its request, by the client's group: {figures}")
    for server in ("serve", "nginx"):
        figures = ", ".join(f"{row['stage']} {row['bytes_per_connection'] / 1024:.1f} KB"
                            for row in held[server] if row["bytes_per_connection"] is not None)
        print(f"  memory of {server} per TLS connection (X25519, {HELD} held, RSS growth): {figures}")
    print(f"  RSS of serve: {rss_before / 1024:.1f} MB before, {rss_after / 1024:.1f} MB after "
          f"{million['completed']} handshakes with random names ({million['failures']} failed, "
          f"{million['rate']:.0f}/s)")
    if serve_status != 0:
        print(f"  blockpage serve exited with status {serve_status} on SIGTERM")
    print()
    return 0


if __name__ == "__main__":
    sys.exit(main())

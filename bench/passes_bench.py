#!/usr/bin/env python3
"""The warn pages' part of `./run bench`, in one run:

1. From the click on Continue to the site's page loaded, in headless Chromium through Squid asking the ICAP
   service (the continue POST under the blocked host, its 303 and cookie, the site's page, image and script from a
   local nginx, each request checked by the service and let through with 204): median and p95 over N clicks, each
   in a fresh browser context (tests/browser/warn_check.mjs).
2. The ICAP check of a request with a valid pass (blockpage serve --threads 4: the responder's route, verdict and
   the pass's HMAC-SHA-256, then 204) against a 204 answered with no check (the same ICAP front end, threads and
   sessions, with a responder that lets everything through: blockpage_icap_204_server), both driven by load_client
   over 64 persistent connections in interleaved rounds: answers per second and the ratio; a second stub beside the
   first (the ratio's noise floor on a shared machine), and the server's CPU per answer (user and kernel).

Prints the table and writes the figures to WORK/passes.json.

Usage: passes_bench.py --tool BLOCKPAGE --client LOAD_CLIENT --stub ICAP_204_SERVER --samples DIR --work DIR
                       [--seconds S] [--rounds N] [--clicks N]
"""
import argparse
import json
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import time

from icap_bench import Squid, load
from server_bench import CONNECTIONS, THREADS, Serve, free_port, wait_for_port

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HOST = "bench.warned.test"
CLIENT = "192.0.2.7"


def log(text):
    print(f"bench: passes: {text}", file=sys.stderr, flush=True)


def icap(port, data):
    with socket.create_connection(("127.0.0.1", port), timeout=10) as connection:
        connection.sendall(data)
        answer = b""
        while b"\r\n\r\n" not in answer or (b"res-body=" in answer and not answer.endswith(b"\r\n0\r\n\r\n")):
            chunk = connection.recv(65536)
            if not chunk:
                break
            answer += chunk
        return answer


def reqmod(http_head, body=b""):
    """A REQMOD of the service that warns, from a trusted client naming CLIENT."""
    service = f"icap://127.0.0.1/web-site-control?category=5:1&action=warn"
    if body:
        encapsulated = f"req-hdr=0, req-body={len(http_head)}"
        rest = http_head + b"%x\r\n" % len(body) + body + b"\r\n0\r\n\r\n"
    else:
        encapsulated = f"req-hdr=0, null-body={len(http_head)}"
        rest = http_head
    return (f"REQMOD {service} ICAP/1.0\r\nHost: 127.0.0.1\r\nAllow: 204\r\nX-Client-IP: {CLIENT}\r\n"
            f"Encapsulated: {encapsulated}\r\n\r\n").encode() + rest


def pass_cookie(port):
    """A pass from the service itself: the continue form's POST, in place."""
    body = b"url=http%3A%2F%2F" + HOST.encode() + b"%2F"
    head = (f"POST http://{HOST}/.blockpage/continue HTTP/1.1\r\nHost: {HOST}\r\nOrigin: http://{HOST}\r\n"
            f"Content-Type: application/x-www-form-urlencoded\r\nContent-Length: {len(body)}\r\n\r\n").encode()
    answer = icap(port, reqmod(head, body)).decode(errors="replace")
    match = re.search(r"Set-Cookie: (blockpage_pass=[^;\r\n]+)", answer)
    if not match:
        raise RuntimeError(f"the continue POST gave no pass: {answer[:400]!r}")
    return match.group(1)


def cpu_ticks(pid):
    """(user, kernel) CPU clock ticks a process has used."""
    with open(f"/proc/{pid}/stat", encoding="ascii") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]), int(fields[12])


class Stub:
    def __init__(self, program, work):
        self.stderr = open(os.path.join(work, "stub.stderr"), "w", encoding="utf-8")
        self.process = subprocess.Popen([program, str(THREADS)], stdout=subprocess.PIPE, stderr=self.stderr, text=True)
        line = self.process.stdout.readline()
        match = re.match(r"listening on icap://127\.0\.0\.1:(\d+)/", line)
        if not match:
            self.stop()
            raise RuntimeError(f"the 204 server did not say where it listens ({line!r})")
        self.port = int(match.group(1))

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            self.process.wait(timeout=15)
        self.stderr.close()


def nginx(work):
    """nginx serving the site: a page with an image and a script from its own host."""
    root = os.path.join(work, "site")
    os.makedirs(root, exist_ok=True)
    with open(os.path.join(root, "index.html"), "w", encoding="utf-8") as f:
        f.write('<!DOCTYPE html><html lang="en"><head><meta charset="utf-8"><title>the site</title>'
                '<script src="/app.js"></script></head><body><p>the site</p><img src="/logo.png" alt="logo">'
                '</body></html>\n')
    with open(os.path.join(root, "app.js"), "w", encoding="utf-8") as f:
        f.write("window.__siteScript = true;\n")
    import base64  # noqa: PLC0415
    with open(os.path.join(root, "logo.png"), "wb") as f:
        f.write(base64.b64decode("iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEElEQVR4nGP4z8AARAwQCgAf7gP9i18U1AA"
                                 "AAABJRU5ErkJggg=="))
    for folder, _, files in os.walk(work):
        os.chmod(folder, 0o755)
        for name in files:
            os.chmod(os.path.join(folder, name), 0o644)
    port = free_port()
    config = os.path.join(work, "nginx.conf")
    with open(config, "w", encoding="ascii") as f:
        f.write(f"""worker_processes 1;
pid {work}/nginx.pid;
error_log {work}/nginx-error.log;
events {{ worker_connections 256; }}
http {{
    types {{ text/html html; application/javascript js; image/png png; }}
    access_log off;
    client_body_temp_path {work}/body;
    proxy_temp_path {work}/proxy;
    fastcgi_temp_path {work}/fastcgi;
    uwsgi_temp_path {work}/uwsgi;
    scgi_temp_path {work}/scgi;
    server {{ listen 127.0.0.1:{port}; root {root}; location / {{ add_header Cache-Control no-store; }} }}
}}
""")
    process = subprocess.Popen([shutil.which("nginx") or "/usr/sbin/nginx", "-p", work, "-c", config, "-g",
                                "daemon off;"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if not wait_for_port(port, 30):
        process.kill()
        raise RuntimeError("nginx did not start")
    return process, port


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--client", required=True)
    parser.add_argument("--stub", required=True)
    parser.add_argument("--samples", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--seconds", type=int, default=5)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--clicks", type=int, default=40)
    args = parser.parse_args()
    args.work = os.path.abspath(args.work)
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    os.chmod(args.work, 0o755)
    key = os.path.join(args.work, "pass.key")
    subprocess.run([args.tool, "pass-key", "create", "--out", key], check=True, capture_output=True)
    options = ("--quiet", "--warn", "web-site-control:5", "--pass-key", key, "--trusted-proxy", "127.0.0.1")
    serve = Serve(args.tool, args.samples, args.work, icap=True, options=options, name="serve-passes")
    stub = Stub(args.stub, args.work)
    control = Stub(args.stub, args.work)
    figures = {}
    try:
        # 2. The check's rate against a 204 with no check.
        cookie = pass_cookie(serve.icap_port)
        head = (f"GET http://{HOST}/app.js HTTP/1.1\r\nHost: {HOST}\r\nAccept: */*\r\nSec-Fetch-Dest: script\r\n"
                f"Cookie: {cookie}\r\n\r\n").encode()
        request = os.path.join(args.work, "pass.request")
        with open(request, "wb") as f:
            f.write(reqmod(head))
        if not icap(serve.icap_port, reqmod(head)).startswith(b"ICAP/1.0 204 "):
            raise RuntimeError("a request with the pass was not let through")
        # A second stub beside the first: the same program against itself, the noise floor of the ratio on this
        # machine at this load. The CPU each answer cost the server (user and kernel, from /proc) moves much less
        # with the machine's load than the rates do.
        rates = {"check": [], "nocheck": [], "control": []}
        cpu = {mode: {"user": [], "kernel": []} for mode in rates}
        servers = {"check": (serve.icap_port, serve.process.pid), "nocheck": (stub.port, stub.process.pid),
                   "control": (control.port, control.process.pid)}
        for _ in range(args.rounds):
            for mode, (port, pid) in servers.items():
                before = cpu_ticks(pid)
                result = load(args.client, "icap", port, request, args.seconds)
                used = [after - start for after, start in zip(cpu_ticks(pid), before)]
                if result.get("errors"):
                    raise RuntimeError(f"{mode}: {result['errors']} errors")
                rates[mode].append(result["rps"])
                for name, ticks in zip(("user", "kernel"), used):
                    cpu[mode][name].append(ticks / os.sysconf("SC_CLK_TCK") * 1e6 / max(1, result["answers"]))
        check = statistics.median(rates["check"])
        nocheck = statistics.median(rates["nocheck"])
        figures["icap"] = {"check": check, "nocheck": nocheck, "ratio": check / nocheck,
                           "control_ratio": statistics.median(rates["control"]) / nocheck, "rounds": rates,
                           "cpu_us": {mode: {name: statistics.median(values) for name, values in kinds.items()}
                                      for mode, kinds in cpu.items()},
                           "load": os.getloadavg()}
        log(f"ICAP 204 with the pass checked {check:.0f}/s, with no check {nocheck:.0f}/s")

        # 1. From the click to the site's page, through Squid.
        site, site_port = nginx(os.path.join(args.work, "nginx"))
        squid = Squid(args.work, "squid", f"""acl loopback src 127.0.0.0/8
acl warned dstdomain .warned.test
icap_enable on
icap_send_client_ip on
icap_service warn reqmod_precache icap://127.0.0.1:{serve.icap_port}/web-site-control?category=5:1&action=warn bypass=off
adaptation_access warn allow warned
adaptation_access warn deny all
http_access allow loopback
cache_peer 127.0.0.1 parent {site_port} 0 no-query originserver name=site
cache_peer_access site allow all
never_direct allow all""")
        try:
            config = {"proxy": f"http://127.0.0.1:{squid.port}", "url": "http://click.warned.test/",
                      "button": "Continue to the site", "repeat": args.clicks}
            result = subprocess.run(["node", os.path.join(ROOT, "tests", "browser", "warn_check.mjs"),
                                     json.dumps(config)], capture_output=True, text=True, timeout=600, check=False)
            match = re.search(r"click to load: (\d+) clicks, median ([\d.]+) ms, p95 ([\d.]+) ms", result.stdout)
            if result.returncode != 0 or not match:
                raise RuntimeError(f"the browser check failed: {result.stdout[-800:]} {result.stderr[-800:]}")
            figures["click"] = {"clicks": int(match.group(1)), "median_ms": float(match.group(2)),
                                "p95_ms": float(match.group(3))}
            # The steps of the way: the continue POST sent, answered (the site's page asked for), the page's head,
            # its resources done.
            for name, median, p95 in re.findall(r"click to (automation|posted|asked|head|resources|browser): median ([\d.]+) ms, p95 ([\d.]+) ms",
                                                result.stdout):
                figures["click"][name] = {"median_ms": float(median), "p95_ms": float(p95)}
        finally:
            squid.stop()
            site.terminate()
            site.wait(timeout=15)
    finally:
        control.stop()
        stub.stop()
        serve.stop()
    with open(os.path.join(args.work, "passes.json"), "w", encoding="utf-8") as f:
        json.dump(figures, f, indent=2)
    click = figures["click"]
    ratio = figures["icap"]["ratio"]
    print()
    print(f"Warn pages (blockpage serve --threads {THREADS}, loopback; load_client {CONNECTIONS} persistent "
          f"connections, medians of {args.rounds} interleaved rounds of {args.seconds} s):")
    browser = click.get("browser", {"median_ms": float("nan"), "p95_ms": float("nan")})
    print(f"  click on Continue to the site loaded, Chromium through Squid with ICAP, as the page saw it (its click "
          f"event to the site's load event end): median {browser['median_ms']:.1f} ms, p95 {browser['p95_ms']:.1f} ms "
          f"over {click['clicks']} clicks (target p95 < 100 ms: {'met' if browser['p95_ms'] < 100 else 'MISSED'})")
    print(f"    with the automation's click before it (playwright's click() to the load event): median "
          f"{click['median_ms']:.1f} ms, p95 {click['p95_ms']:.1f} ms")
    steps = [(name, click[name]) for name in ("automation", "posted", "asked", "head", "resources") if name in click]
    if steps:
        print("    from click(): " + ", ".join(f"{name} median {step['median_ms']:.1f} ms, p95 {step['p95_ms']:.1f} ms"
                                              for name, step in steps))
        print("    (automation: the page saw the click; posted: the continue POST sent; asked: it answered, the site's "
              "page asked for; head: that page answered; resources: its last one done)")
    print(f"  ICAP 204 of a request with a valid pass: {figures['icap']['check']:.0f}/s against "
          f"{figures['icap']['nocheck']:.0f}/s with no check: {ratio:.2f}x (target >= 0.9x: "
          f"{'met' if ratio >= 0.9 else 'MISSED'})")
    used = figures["icap"]["cpu_us"]
    print(f"    the stub against a second stub (the noise floor): {figures['icap']['control_ratio']:.2f}x; load average "
          + " ".join(f"{x:.1f}" for x in figures["icap"]["load"]))
    print("    CPU per answer, user + kernel: " + ", ".join(
        f"{mode} {used[mode]['user']:.2f} + {used[mode]['kernel']:.2f} us" for mode in ("check", "nocheck", "control")))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Where the full-handshake gap of bench/tls_bench.py comes from: blockpage serve and nginx up at once, the same
threads/workers each (--threads), interleaved rounds of new-connection-per-request load on each:

  - full TLS 1.3 handshakes (blockpage_tls_client, as tls_bench.py) and the server's CPU time per handshake;
  - plain HTTP, one request per connection (wrk with Connection: close), and the CPU time per connection;
  - for serve, each thread's share of a CPU in both.

Prints one JSON line a round and the whole at the end. Not part of ./run bench.

Usage: tls_gap_probe.py --tool BLOCKPAGE --client BLOCKPAGE_TLS_CLIENT --samples DIR --work DIR [--threads N]
                        [--seconds S] [--rounds N]
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import time
import urllib.parse

import server_bench as base
import tls_bench as tb

parser = argparse.ArgumentParser(description=__doc__.splitlines()[1])
for name in ("--tool", "--client", "--samples", "--work"):
    parser.add_argument(name, required=True)
parser.add_argument("--threads", type=int, default=base.THREADS)
parser.add_argument("--seconds", type=int, default=4)
parser.add_argument("--rounds", type=int, default=4)
args = parser.parse_args()
tool, client, samples, work = args.tool, args.client, os.path.abspath(args.samples), os.path.abspath(args.work)
os.makedirs(work, exist_ok=True)
seconds, rounds = args.seconds, args.rounds
modes = ["tls", "plain"]
base.THREADS = args.threads
target = "/anti-phishing?url=" + urllib.parse.quote(base.BLOCKED_URL, safe="")

def cpu_ticks(pids):
    total = 0
    for pid in pids:
        try:
            f = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
            total += int(f[11]) + int(f[12])
        except FileNotFoundError:
            pass
    return total / os.sysconf("SC_CLK_TCK")

def threads_cpu(pids):
    out = {}
    for tid in os.listdir(f"/proc/{pids[0]}/task"):
        f = open(f"/proc/{pids[0]}/task/{tid}/stat").read().rsplit(")", 1)[1].split()
        out[tid] = (int(f[11]) + int(f[12])) / os.sysconf("SC_CLK_TCK")
    return out

def wrk_close(port, path):
    out = subprocess.run(["wrk", "-t", "4", "-c", "32", "-d", f"{seconds}s", "-H", "Connection: close",
                          f"http://127.0.0.1:{port}{path}"], capture_output=True, text=True).stdout
    return float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))

ca_dir, cert, key = tb.make_certificates(tool, work)
serve = base.Serve(tool, samples, work, name="serve-tls", ca_dir=ca_dir)
status, body = base.get(serve.port, target)
www = os.path.join(work, "www"); os.makedirs(www, exist_ok=True)
open(os.path.join(www, "page.html"), "wb").write(body)
nginx = tb.TlsNginx(work, www, cert, key)
# a plain listener for nginx too
plain = base.free_port()
conf = os.path.join(work, "nginx-tls", "nginx.conf")
text = open(conf).read().replace("ssl;\n", f"ssl;\n        listen 127.0.0.1:{plain};\n", 1)
open(conf, "w").write(text)
subprocess.run([shutil.which("nginx") or "/usr/sbin/nginx", "-p", os.path.join(work, "nginx-tls"), "-c", conf, "-s", "reload"])
time.sleep(1.5)
print("load", open("/proc/loadavg").read().strip(), flush=True)
tb.handshakes(client, serve.tls_port, target, seconds=2); tb.handshakes(client, nginx.port, "/page.html", seconds=2)
res = {}
try:
    for r in range(rounds):
        order = [("nginx", nginx.port, "/page.html", plain, nginx.pids()), ("serve", serve.tls_port, target, serve.port, serve.pids())]
        if r % 2: order.reverse()
        for name, port, path, pport, pids in order:
            if "tls" in modes:
                c0 = cpu_ticks(pids)
                t0 = threads_cpu(pids) if name == "serve" else None
                h = tb.handshakes(client, port, path, seconds=seconds)
                c1 = cpu_ticks(pids)
                if t0 is not None:
                    t1 = threads_cpu(pids)
                    res.setdefault("serve_tls_thread_cpu_pct", []).append({k: round((t1[k] - t0.get(k, 0)) / seconds * 100) for k in t1})
                res.setdefault(name + "_tls", []).append(round(h["rate"]))
                res.setdefault(name + "_cpu_us_per_hs", []).append(round((c1 - c0) / h["handshakes"] * 1e6, 1))
                res.setdefault(name + "_hs_med_us", []).append(h["handshake_median_us"])
            if "plain" in modes:
                t0 = threads_cpu(pids) if name == "serve" else None
                c0 = cpu_ticks(pids)
                rate = wrk_close(pport, path)
                c1 = cpu_ticks(pids)
                res.setdefault(name + "_plain_close", []).append(round(rate))
                res.setdefault(name + "_plain_cpu_us_per_conn", []).append(round((c1 - c0) / (rate * seconds) * 1e6, 1))
                if t0 is not None:
                    t1 = threads_cpu(pids)
                    res.setdefault("serve_plain_thread_cpu_pct", []).append({k: round((t1[k] - t0.get(k, 0)) / seconds * 100) for k in t1})
        print(r, json.dumps(res), flush=True)
finally:
    nginx.stop(); serve.stop()
print("load", open("/proc/loadavg").read().strip())
print(json.dumps(res, indent=1))

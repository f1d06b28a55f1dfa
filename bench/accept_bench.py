#!/usr/bin/env python3
"""The accept rows of `./run bench`: a new connection per request, beside nginx, in one run and interleaved rounds.

blockpage serve --threads 4 (every thread accepting on one shared socket, and with --reuse-port on a SO_REUSEPORT
group of its own) and nginx with 4 workers, the same page and certificate CA, each measured:

  - plain HTTP, one request per connection (wrk, 4 threads, 32 connections, Connection: close), and the server's CPU
    time per connection;
  - full TLS 1.3 handshakes, one request each on a new connection (blockpage_tls_client, 8 threads, no
    resumption), with the key exchange named: every client here runs under an OpenSSL configuration of its own
    whose only group is X25519 (this machine's configuration would put P-384 first), checked with openssl s_client;
    and the server's CPU time per handshake;
  - keep-alive, plain and HTTPS (wrk, 4 threads, 64 connections);

first on the machine as it is, then loaded by a CPU-bound job of as many busy threads as the machine has cores.
Where the machine has at least 8 CPUs, every server (ours and nginx alike) runs on the same first 4 CPUs and the
clients on the next 8 (taskset), so that each comparison is on the same CPUs while other work shares the machine.
Beside the CPU time per connection, each server's context switches per connection, and, with strace installed, its
system calls per plain connection and per keep-alive request (strace -c over a short run of its own; strace slows
the server, so these runs give counts, not rates).
Then the scale-out experiment: haproxy (4 threads, http-reuse always) before one server and before three, at the
same keep-alive load and at a light one (8 connections), with each process's CPU (haproxy's share of its 4 threads
says whether it is saturated).

Prints the tables and writes the figures to WORK/accept.json.

Usage: accept_bench.py --tool BLOCKPAGE --client BLOCKPAGE_TLS_CLIENT --samples DIR --work DIR [--seconds S]
                       [--rounds N]
"""
import argparse
import json
import multiprocessing
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse

import server_bench as base
import tls_bench as tb

GROUP = "X25519"


def log(text):
    print(f"bench: accept: {text}", file=sys.stderr, flush=True)


def client_env(work):
    """The environment of every client: an OpenSSL configuration whose only group is GROUP."""
    path = os.path.join(work, "client-openssl.cnf")
    with open(path, "w", encoding="ascii") as f:
        f.write(f"""openssl_conf = openssl_init
[openssl_init]
ssl_conf = ssl_section
[ssl_section]
system_default = system_default_section
[system_default_section]
Groups = {GROUP}
""")
    return dict(os.environ, OPENSSL_CONF=path)


def negotiated_group(port, env):
    """The key exchange group a client under env gets from the server on port (openssl s_client's line)."""
    out = subprocess.run(["openssl", "s_client", "-connect", f"127.0.0.1:{port}", "-servername", "bench.example",
                          "-tls1_3", "-brief"], input="", capture_output=True, text=True, env=env, timeout=20)
    found = re.search(r"(?:Peer|Server) Temp Key: (\S+?),", out.stdout + out.stderr)
    return found.group(1) if found else "unknown"


def cpu_sets():
    """The CPUs of the servers (the first THREADS) and of the clients (the next eight), or (None, None) on a machine
    with fewer than THREADS + 4 CPUs."""
    count = os.cpu_count() or 1
    if count < base.THREADS + 4 or not shutil.which("taskset"):
        return None, None
    return f"0-{base.THREADS - 1}", f"{base.THREADS}-{min(count, base.THREADS + 8) - 1}"


SERVER_CPUS, CLIENT_CPUS = cpu_sets()


def pin(pids):
    """Every thread of the processes onto the servers' CPUs."""
    if SERVER_CPUS:
        for pid in pids:
            subprocess.run(["taskset", "-a", "-p", "-c", SERVER_CPUS, str(pid)], check=True, capture_output=True)


def on_client_cpus(command):
    """command, run on the clients' CPUs."""
    return ["taskset", "-c", CLIENT_CPUS, *command] if CLIENT_CPUS else command


def switches(pids):
    """Context switches of every thread of the processes so far."""
    total = 0
    for pid in pids:
        try:
            tasks = os.listdir(f"/proc/{pid}/task")
        except FileNotFoundError:
            continue
        for task in tasks:
            try:
                with open(f"/proc/{pid}/task/{task}/status", encoding="ascii") as f:
                    for line in f:
                        if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                            total += int(line.split()[1])
            except FileNotFoundError:
                pass
    return total


def system_calls(pids, run):
    """System calls of the processes (every thread) during run(), by name, and run()'s result: strace -c."""
    out = os.path.join(tempfile.mkdtemp(prefix="accept-strace-"), "strace.txt")
    command = ["strace", "-c", "-f", "-o", out]
    for pid in pids:
        command += ["-p", str(pid)]
    tracer = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(1.0)  # attached to every thread
    try:
        result = run()
    finally:
        time.sleep(0.5)
        tracer.send_signal(signal.SIGINT)
        tracer.wait(timeout=30)
    calls = {}
    with open(out, encoding="ascii") as f:
        for line in f:
            found = re.match(r"\s*[\d.]+\s+[\d.]+\s+\d+\s+(\d+)\s+(?:\d+\s+)?(\w+)$", line)
            if found and found.group(2) != "total":
                calls[found.group(2)] = int(found.group(1))
    shutil.rmtree(os.path.dirname(out), ignore_errors=True)
    return calls, result


def cpu_seconds(pids):
    total = 0
    for pid in pids:
        try:
            fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except FileNotFoundError:
            pass
    return total / os.sysconf("SC_CLK_TCK")


def measured(pids, run):
    """run() with the CPU seconds and the context switches the pids spent meanwhile."""
    before, switched = cpu_seconds(pids), switches(pids)
    result = run()
    return result, cpu_seconds(pids) - before, switches(pids) - switched


def wrk(port, path, seconds, connections, close=False, scheme="http", env=None, threads=base.THREADS):
    command = ["wrk", "-t", str(threads), "-c", str(connections), "-d", f"{seconds}s"]
    for name, value in base.REQUEST_HEADERS.items():
        command += ["-H", f"{name}: {value}"]
    if close:
        command += ["-H", "Connection: close"]
    command.append(f"{scheme}://127.0.0.1:{port}{path}")
    out = subprocess.run(on_client_cpus(command), capture_output=True, text=True, check=True, env=env).stdout
    rate = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    total = int(re.search(r"(\d+) requests in", out).group(1))
    return {"rps": rate, "requests": total}


def handshakes(client, port, path, seconds, env):
    command = [client, "handshakes", f"127.0.0.1:{port}", "--threads", str(tb.CLIENT_THREADS), "--path", path,
               "--seconds", str(seconds), "--name", "bench.example"]
    out = subprocess.run(on_client_cpus(command), capture_output=True, text=True, check=True, env=env).stdout
    return json.loads(out)


class Haproxy(base.Haproxy):
    """base.Haproxy's recipe with its balance and PROXY header chosen: send-proxy-v2 connections are the client's
    own (haproxy never shares them between clients), so with roundrobin a keep-alive client whose next request goes
    to another server costs a new server connection."""

    def __init__(self, work, name, server_ports, balance="roundrobin", proxy=True):
        super().__init__(work, name, server_ports)
        config = os.path.join(work, name, "haproxy.cfg")
        text = open(config).read().replace("balance roundrobin", f"balance {balance}")
        if not proxy:
            text = text.replace(" send-proxy-v2", "")
        open(config, "w").write(text)
        self.stop()
        self.log = open(os.path.join(work, name, "haproxy.log"), "w", encoding="utf-8")
        self.process = subprocess.Popen([shutil.which("haproxy") or "/usr/sbin/haproxy", "-db", "-f", config],
                                        stdout=self.log, stderr=self.log)
        if not base.wait_for_port(self.port):
            self.stop()
            raise RuntimeError(f"haproxy did not start (see {work}/{name}/haproxy.log)")


class Load:
    """As many busy processes as the machine has cores, until stopped."""

    def __init__(self):
        self.count = multiprocessing.cpu_count()
        self.processes = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(self.count)]

    def stop(self):
        for process in self.processes:
            process.terminate()
        for process in self.processes:
            process.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for name in ("--tool", "--client", "--samples", "--work"):
        parser.add_argument(name, required=True)
    parser.add_argument("--seconds", type=int, default=5)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    for program in ("wrk", "nginx", "haproxy", "openssl"):
        if not shutil.which(program) and not os.path.exists(f"/usr/sbin/{program}"):
            log(f"{program} is not installed: the accept benchmark is skipped (./run setup installs it)")
            return 0
    work = os.path.abspath(args.work)
    samples = os.path.abspath(args.samples)
    os.makedirs(work, exist_ok=True)
    env = client_env(work)
    target = "/anti-phishing?url=" + urllib.parse.quote(base.BLOCKED_URL, safe="")
    ca_dir, cert, key = tb.make_certificates(args.tool, work)

    started = []
    try:
        shared = base.Serve(args.tool, samples, work, name="serve-accept", ca_dir=ca_dir)
        started.append(shared)
        reuse = base.Serve(args.tool, samples, work, name="serve-reuse-port", ca_dir=ca_dir,
                           options=("--quiet", "--reuse-port"))
        started.append(reuse)
        status, page = base.get(shared.port, target)
        if status != 403:
            raise RuntimeError(f"blockpage serve answered {status}")
        www = os.path.join(work, "www-accept")
        os.makedirs(www, exist_ok=True)
        with open(os.path.join(www, "page.html"), "wb") as f:
            f.write(page)
        nginx = tb.TlsNginx(work, www, cert, key)
        started.append(nginx)
        # nginx's plain listener beside its HTTPS one, in the same workers.
        nginx_plain = base.free_port()
        config = os.path.join(work, "nginx-tls", "nginx.conf")
        text = open(config).read().replace(" ssl;\n", f" ssl;\n        listen 127.0.0.1:{nginx_plain};\n", 1)
        open(config, "w").write(text)
        subprocess.run([shutil.which("nginx") or "/usr/sbin/nginx", "-p", os.path.join(work, "nginx-tls"), "-c",
                        config, "-s", "reload"], check=True)
        if not base.wait_for_port(nginx_plain):
            raise RuntimeError("nginx's plain listener did not start")
        time.sleep(1)
        for server in (shared, reuse, nginx):  # nginx's workers of after the reload
            pin(server.pids())
        servers = {
            "nginx": (nginx, nginx_plain, nginx.port, "/page.html"),
            "serve": (shared, shared.port, shared.tls_port, target),
            "serve_reuse_port": (reuse, reuse.port, reuse.tls_port, target),
        }
        groups = {name: negotiated_group(tls_port, env) for name, (_, _, tls_port, _) in servers.items()}
        for name, (_, plain, tls_port, path) in servers.items():  # warm-up, not counted
            wrk(plain, path, 1, 32, close=True)
            handshakes(args.client, tls_port, path, 1, env)

        def rounds(label):
            runs = {}
            for number in range(args.rounds):
                order = list(servers) if number % 2 == 0 else list(reversed(servers))
                for name in order:
                    server, plain, tls_port, path = servers[name]
                    pids = server.pids()
                    close, cpu, switched = measured(pids, lambda: wrk(plain, path, args.seconds, 32, close=True))
                    runs.setdefault(name + "_close", []).append(close["rps"])
                    runs.setdefault(name + "_close_cpu_us", []).append(cpu / max(1, close["requests"]) * 1e6)
                    runs.setdefault(name + "_close_switches", []).append(switched / max(1, close["requests"]))
                    shakes, cpu, _ = measured(pids, lambda: handshakes(args.client, tls_port, path, args.seconds, env))
                    runs.setdefault(name + "_tls", []).append(shakes["rate"])
                    runs.setdefault(name + "_tls_cpu_us", []).append(cpu / max(1, shakes["handshakes"]) * 1e6)
                    kept, cpu, _ = measured(pids, lambda: wrk(plain, path, args.seconds, base.CONNECTIONS))
                    runs.setdefault(name + "_keepalive", []).append(kept["rps"])
                    runs.setdefault(name + "_keepalive_cpu_us", []).append(cpu / max(1, kept["requests"]) * 1e6)
                    kept, cpu, _ = measured(pids, lambda: wrk(tls_port, path, args.seconds, base.CONNECTIONS,
                                                              scheme="https", env=env))
                    runs.setdefault(name + "_keepalive_https", []).append(kept["rps"])
                    runs.setdefault(name + "_keepalive_https_cpu_us", []).append(
                        cpu / max(1, kept["requests"]) * 1e6)
                log(f"{label}: round {number + 1} of {args.rounds}")
            return runs

        # System calls per plain connection and per keep-alive request, each server alone (nginx: its workers).
        calls = {}
        if shutil.which("strace"):
            for name, (server, plain, _, path) in servers.items():
                pids = server.pids()[1:] if name == "nginx" else server.pids()
                for kind, close in (("close", True), ("keepalive", False)):
                    counted, result = system_calls(pids, lambda: wrk(plain, path, 2, 8, close=close, threads=2))
                    calls[f"{name}_{kind}"] = {call: count / max(1, result["requests"]) for call, count in
                                               counted.items()}
            log("system calls counted")
        quiet_load = (os.getloadavg(), None)
        quiet = rounds("quiet")
        quiet_load = (quiet_load[0], os.getloadavg())
        load = Load()
        try:
            time.sleep(2)
            loaded_load = os.getloadavg()
            loaded = rounds(f"loaded by {load.count} busy processes")
            loaded_load = (loaded_load, os.getloadavg())
        finally:
            load.stop()
        for server in started:
            server.stop()
        started = []

        # The scale-out experiment: haproxy before one server and before three (PROXY listeners), each process's
        # CPU during the run.
        behind = [base.Serve(args.tool, samples, work, name=f"serve-behind-{i}", listen="--proxy-listen",
                             options=("--quiet", "--trusted-proxy", "127.0.0.1/32")) for i in range(3)]
        plain_behind = [base.Serve(args.tool, samples, work, name=f"serve-behind-plain-{i}",
                                   options=("--quiet", "--trusted-proxy", "127.0.0.1/32")) for i in range(3)]
        started.extend(behind + plain_behind)
        # The recipe (roundrobin, send-proxy-v2) before one server and three; then three where each client
        # connection stays with one server (balance source), and three without the PROXY header (a shared pool of
        # server connections, the client named by X-Forwarded-For).
        setups = {
            "one": (Haproxy(work, "haproxy-accept-1", [behind[0].port]), behind[:1]),
            "three": (Haproxy(work, "haproxy-accept-3", [b.port for b in behind]), behind),
            "three_source": (Haproxy(work, "haproxy-accept-3s", [b.port for b in behind], balance="source"), behind),
            "three_no_proxy": (Haproxy(work, "haproxy-accept-3n", [b.port for b in plain_behind], proxy=False),
                               plain_behind),
        }
        started.extend(proxy for proxy, _ in setups.values())
        for proxy, _ in setups.values():
            base.wait_for_health(proxy.port, target)
        scale = {}
        for connections in (base.CONNECTIONS, 8):
            for number in range(args.rounds):
                for name, (proxy, servers_behind) in setups.items():
                    pids = [proxy.pids()] + [s.pids() for s in servers_behind]
                    before = [cpu_seconds(p) for p in pids]
                    result = wrk(proxy.port, target, args.seconds, connections)
                    after = [cpu_seconds(p) for p in pids]
                    shares = [round((a - b) / args.seconds * 100) for a, b in zip(after, before)]
                    scale.setdefault(f"{name}_{connections}", []).append(
                        {"rps": result["rps"], "haproxy_cpu_pct": shares[0], "serve_cpu_pct": shares[1:]})
            log(f"scale-out with {connections} connections done")
    finally:
        for server in reversed(started):
            server.stop()

    results = {"group": GROUP, "negotiated": groups, "seconds": args.seconds, "rounds": args.rounds,
               "quiet": quiet, "loaded": loaded, "load_quiet": quiet_load, "load_loaded": loaded_load,
               "busy_processes": load.count, "scale_out": scale, "system_calls": calls,
               "server_cpus": SERVER_CPUS, "client_cpus": CLIENT_CPUS}
    with open(os.path.join(work, "accept.json"), "w", encoding="utf-8") as f:
        json.dump(results, f, indent=2)

    median = statistics.median
    print(f"New connection per request, blockpage serve --threads {base.THREADS} beside nginx with {base.THREADS} "
          f"workers, medians of {args.rounds} interleaved runs of {args.seconds} s; TLS 1.3 full handshakes with "
          f"{GROUP} (negotiated: {', '.join(f'{k} {v}' for k, v in groups.items())})")
    if SERVER_CPUS:
        print(f"  every server on CPUs {SERVER_CPUS} (taskset), the clients on CPUs {CLIENT_CPUS}")
    for label, runs, (before, after) in (("not loaded by this bench (other work on the machine stays)", quiet, quiet_load),
                                         (f"loaded ({load.count} busy processes)", loaded, loaded_load)):
        print(f"  {label}: load average {before[0]:.1f} before, {after[0]:.1f} after (1 min)")
        print("    server                     plain close/s  CPU/conn  switches/conn   TLS hs/s  CPU/hs     keep-alive/s  "
              "CPU/req  HTTPS keep-alive/s  CPU/req")
        for name in servers:
            spread = lambda kind: f"{min(runs[name + kind]):.0f}-{max(runs[name + kind]):.0f}"  # noqa: E731
            print(f"    {name:<26} {median(runs[name + '_close']):>12.0f}  {median(runs[name + '_close_cpu_us']):>6.1f} "
                  f"us  {median(runs[name + '_close_switches']):>12.2f}  {median(runs[name + '_tls']):>8.0f}  "
                  f"{median(runs[name + '_tls_cpu_us']):>6.1f} us  {median(runs[name + '_keepalive']):>12.0f}  "
                  f"{median(runs[name + '_keepalive_cpu_us']):>4.1f} us  {median(runs[name + '_keepalive_https']):>18.0f}  "
                  f"{median(runs[name + '_keepalive_https_cpu_us']):>4.1f} us")
            print(f"    {'':<26} {spread('_close'):>12}  {'':>9}  {'':>12}  {spread('_tls'):>8}  {'':>9}  "
                  f"{spread('_keepalive'):>12}  {'':>7}  {spread('_keepalive_https'):>18}  (lowest-highest)")
        for name in ("serve", "serve_reuse_port"):
            ratio = lambda kind: median(runs[f"{name}_{kind}"]) / median(runs[f"nginx_{kind}"])  # noqa: E731
            print(f"    {name}/nginx: plain close {ratio('close'):.2f}x (>=1), CPU/conn {ratio('close_cpu_us'):.2f}x "
                  f"(<=1.1), TLS {ratio('tls'):.2f}x (>=1), CPU/hs {ratio('tls_cpu_us'):.2f}x (<=1.1), keep-alive "
                  f"{ratio('keepalive'):.2f}x (>=1.3; nginx's CPU/req over ours {1 / ratio('keepalive_cpu_us'):.2f}x), "
                  f"HTTPS keep-alive {ratio('keepalive_https'):.2f}x (>=1.1; CPU {1 / ratio('keepalive_https_cpu_us'):.2f}x)")
    if calls:
        print("  System calls per plain connection (Connection: close) and per keep-alive request, strace -c -f over "
              "a 2 s run of wrk -t2 -c8 (nginx: its workers)")
        for name in servers:
            for kind in ("close", "keepalive"):
                counted = calls[f"{name}_{kind}"]
                top = ", ".join(f"{call} {count:.2f}" for call, count in
                                sorted(counted.items(), key=lambda item: -item[1]) if count >= 0.05)
                print(f"    {name:<18} {kind:<9} {sum(counted.values()):>5.2f}: {top}")
    print(f"  haproxy ({base.THREADS} threads, http-reuse always) before one and three serve --threads "
          f"{base.THREADS}: requests/s, haproxy's CPU (of {base.THREADS * 100} %), each server's CPU. A send-proxy-v2 "
          "connection is its client's own, so roundrobin opens a server connection for most requests of a "
          "keep-alive client; balance source, or no PROXY header, keeps them")
    labels = {"one": "one (roundrobin, send-proxy-v2)", "three": "three (the same)",
              "three_source": "three, balance source", "three_no_proxy": "three, no PROXY header"}
    for connections in (base.CONNECTIONS, 8):
        for name, label in labels.items():
            runs = scale[f"{name}_{connections}"]
            middle = sorted(runs, key=lambda r: r["rps"])[len(runs) // 2]
            ratio = median([r["rps"] for r in runs]) / median([r["rps"] for r in scale[f"one_{connections}"]])
            print(f"    {connections:>2} connections, {label:<32} {middle['rps']:>8.0f}/s ({ratio:.2f}x one), "
                  f"haproxy {middle['haproxy_cpu_pct']} %, serve {middle['serve_cpu_pct']} %")
    print()
    return 0


if __name__ == "__main__":
    sys.exit(main())

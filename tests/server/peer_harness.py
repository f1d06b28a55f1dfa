"""Real peers of blockpage serve, started on loopback with configurations of their own in a test's folder, and
stopped again: e2guardian, Privoxy and Squid (with ICAP), headless Chromium through them
(tests/browser/peer_check.mjs), and a plain site behind them.
"""
import http.server
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import threading
import time

from server_harness import free_port


def require(program):
    """The path of a program the recipe needs: a missing one fails the test (./run setup installs it)."""
    path = shutil.which(program) or (program if os.access(program, os.X_OK) else None)
    if not path:
        raise AssertionError("%s is not installed (./run setup installs it)" % program)
    return path


class Peer:
    """A peer's process, started with its output in a log file of the folder, listening on port."""

    def __init__(self, name, command, work, port, seconds=30):
        self.name = name
        self.port = port
        self.log_path = os.path.join(work, name + ".out")
        self._log = open(self.log_path, "wb")
        self.process = subprocess.Popen(command, stdout=self._log, stderr=subprocess.STDOUT,
                                        stdin=subprocess.DEVNULL, start_new_session=True)
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise AssertionError("%s ended at once: %s" % (name, self.output()))
            try:
                socket.create_connection(("127.0.0.1", port), 0.2).close()
                return
            except OSError:
                time.sleep(0.1)
        self.stop()
        raise AssertionError("%s did not start listening: %s" % (name, self.output()))

    def url(self):
        return "http://127.0.0.1:%d" % self.port

    def output(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")[-4000:]

    def stop(self, grace=10):
        """SIGTERM, then SIGKILL to the peer's process group after grace seconds (e2guardian takes its time)."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(grace)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
        self._log.close()


def _set_options(path, options):
    """Sets each "name = value" of an e2guardian configuration file in place of its line, else of its commented line
    (a file may hold both: "#groupname = ''" before "groupname = 'no_name_group'")."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    for name, value in options.items():
        line = "%s = %s" % (name, value)
        count = 0
        for commented in ("", "#"):
            if count == 0:
                text, count = re.subn(r"(?m)^%s\s*%s\s*=.*$" % (commented, re.escape(name)), lambda _: line, text,
                                      count=1)
        if count == 0:
            text += "\n" + line + "\n"
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


class E2guardian(Peer):
    """e2guardian 5 with its Debian configuration copied into the folder, its banned site list made of one list per
    category ({category name: [site, ...]}), and its blocked-page redirect (reportinglevel 2) to denied_address; its
    filter group named group when given."""

    def __init__(self, work, denied_address, categories, nonstandard=True, group=None):
        etc = os.path.join(work, "etc")
        shutil.copytree("/etc/e2guardian", etc)
        for root, _, files in os.walk(etc):
            for name in files:
                path = os.path.join(root, name)
                with open(path, encoding="utf-8", errors="surrogateescape") as f:
                    text = f.read()
                if "/etc/e2guardian" in text:
                    with open(path, "w", encoding="utf-8", errors="surrogateescape") as f:
                        f.write(text.replace("/etc/e2guardian", etc))
        includes = []
        for index, (category, sites) in enumerate(categories.items()):
            path = os.path.join(etc, "lists", "blockpage-%d" % index)
            with open(path, "w", encoding="utf-8") as f:
                f.write('#listcategory: "%s"\n%s\n' % (category, "\n".join(sites)))
            includes.append(".Include<%s>" % path)
        with open(os.path.join(etc, "lists", "bannedsitelist"), "w", encoding="utf-8") as f:
            f.write("\n".join(includes) + "\n")
        port = free_port()
        _set_options(os.path.join(etc, "e2guardian.conf"), {
            "filterip": "127.0.0.1", "filterports": str(port), "transparenthttpsport": str(free_port()),
            "pidfilename": "'%s/e2guardian.pid'" % work,
            "loglocation": "'%s/access.log'" % work, "nodaemon": "on", "daemonuser": "'root'",
            "daemongroup": "'root'", "httpworkers": "20"})
        _set_options(os.path.join(etc, "e2guardianf1.conf"), {
            "reportinglevel": "2", "accessdeniedaddress": "'%s'" % denied_address,
            "nonstandarddelimiter": "on" if nonstandard else "off",
            **({"groupname": "'%s'" % group} if group else {})})
        command = [require("e2guardian"), "-N", "-c", os.path.join(etc, "e2guardian.conf")]
        if os.geteuid() != 0:
            raise AssertionError("the e2guardian recipe runs e2guardian as root, as its Debian service does")
        super().__init__("e2guardian", command, work, port)


class Privoxy(Peer):
    """Privoxy with one action file: the sites given get +redirect{} to redirect, where $0 is the address."""

    def __init__(self, work, redirect, sites):
        port = free_port()
        with open(os.path.join(work, "block.action"), "w", encoding="utf-8") as f:
            f.write("{+redirect{s@^.*$@%s@}}\n%s\n" % (redirect, "\n".join(sites)))
        config = os.path.join(work, "privoxy.config")
        with open(config, "w", encoding="utf-8") as f:
            f.write(f"listen-address 127.0.0.1:{port}\nconfdir {work}\nlogdir {work}\nlogfile privoxy.log\n"
                    "actionsfile block.action\n")
        super().__init__("privoxy", [require("privoxy"), "--no-daemon", config], work, port)


class Squid(Peer):
    """Squid with a configuration of its own: .denied.test (and the domains given) in the ACL "denied", and the
    lines given after it (deny_info, ICAP, bumping)."""

    def __init__(self, work, lines, domains=(".denied.test",), http_port_options=""):
        port = free_port()
        os.chmod(work, 0o777)  # Squid started as root works as its own user
        config = os.path.join(work, "squid.conf")
        with open(config, "w", encoding="utf-8") as f:
            f.write(f"""http_port 127.0.0.1:{port} {http_port_options}
visible_hostname blockpage-test
pid_filename {work}/squid.pid
cache deny all
cache_mem 8 MB
access_log stdio:{work}/access.log
cache_log {work}/cache.log
cache_store_log none
coredump_dir {work}
shutdown_lifetime 1 seconds
dns_nameservers 127.0.0.1
acl denied dstdomain {" ".join(domains)}
{lines}
http_access allow localhost
http_access deny all
""")
        self.work = work
        super().__init__("squid", [require("squid"), "-N", "-f", config], work, port)

    def cache_log(self):
        """The end of Squid's cache.log (its errors and notes), or "" before there is one."""
        return self._tail("cache.log")

    def access_log(self):
        """The end of Squid's access.log, or "" before there is one."""
        return self._tail("access.log")

    def _tail(self, name):
        try:
            with open(os.path.join(self.work, name), encoding="utf-8", errors="replace") as f:
                return f.read()[-3000:]
        except OSError:
            return ""


def squid_guard(work, redirect, source=None):
    """A squidGuard configuration that redirects .guarded.test (its destination class "guarded"), as Squid's
    url_rewrite_program command; source=(name, address) gives the clients of that address a source class and an acl
    of their own, the rest the default one."""
    os.makedirs(os.path.join(work, "db", "guarded"))
    os.makedirs(os.path.join(work, "log"))
    with open(os.path.join(work, "db", "guarded", "domains"), "w", encoding="utf-8") as f:
        f.write("guarded.test\n")
    rule = f"""pass !guarded all
        redirect 302:{redirect}"""
    sources = acls = ""
    if source:
        sources = f"src {source[0]} {{\n    ip {source[1]}\n}}\n"
        acls = f"    {source[0]} {{\n        {rule}\n    }}\n"
    config = os.path.join(work, "squidGuard.conf")
    with open(config, "w", encoding="utf-8") as f:
        f.write(f"""dbhome {work}/db
logdir {work}/log
{sources}dest guarded {{
    domainlist guarded/domains
}}
acl {{
{acls}    default {{
        {rule}
    }}
}}
""")
    for root, dirs, files in os.walk(work):
        for name in dirs + files:
            os.chmod(os.path.join(root, name), 0o777)
    return require("squidGuard") + " -c " + config


def serve_site(page=None):
    """A plain site on a local port of its own (server_address), served until shutdown(): every path answers page
    (HTML), or, with none, a small text naming the host and the path it was asked for."""

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):  # noqa: N802
            if page is None:
                body = ("the site: %s %s" % (self.headers.get("Host"), self.path)).encode()
                kind = "text/plain"
            else:
                body = page.encode()
                kind = "text/html; charset=utf-8"
            self.send_response(200)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def run_browser(check, config):
    """Runs a tests/browser script with its JSON configuration; returns (exit status, output)."""
    result = subprocess.run(["node", check, json.dumps(config)], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            timeout=300, check=False)
    return result.returncode, result.stdout.decode("utf-8", "replace")

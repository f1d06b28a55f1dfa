"""Starts `blockpage serve` on a free loopback port and talks to it with curl, for the server's tests.

Environment: BLOCKPAGE_TOOL (the program), BLOCKPAGE_SAMPLES (the bundled samples), and for a Windows build
BLOCKPAGE_WINE_RUN (the wine-run.sh script) with BLOCKPAGE_WINE_PREFIX.
"""
import contextlib
import os
import re
import shutil
import signal
import random
import socket
import subprocess
import tempfile
import threading
import time

TOOL = os.environ["BLOCKPAGE_TOOL"]
SAMPLES = os.environ.get("BLOCKPAGE_SAMPLES", "")
WINE_RUN = os.environ.get("BLOCKPAGE_WINE_RUN", "")
WINE_PREFIX = os.environ.get("BLOCKPAGE_WINE_PREFIX", "")
# The ThreadSanitizer build: its floods judged against the error log's interval or the stop time are left out, since
# code that runs many times slower there would measure the sanitizer rather than the server.
UNDER_TSAN = os.environ.get("BLOCKPAGE_SANITIZER") == "thread"


class Server:
    """One server process; its standard output (the listening lines, then the access log) and standard error
    are collected by threads."""

    def __init__(self, *args, listen=("127.0.0.1:0",), tls_listen=(), icap=(), proxy_listen=0, env=None,
                 preexec_fn=None, stderr=subprocess.PIPE):
        """proxy_listen: how many --proxy-listen options args holds (each prints a listening line too).
        stderr: a descriptor instead of the pipe the harness reads (err() is then empty)."""
        command = [TOOL, "serve"]
        for address in listen:
            command += ["--listen", address]
        for address in tls_listen:
            command += ["--tls-listen", address]
        for address in icap:
            command += ["--icap-listen", address]
        command += list(args)
        if WINE_RUN:
            command = ["bash", WINE_RUN, WINE_PREFIX] + command
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=stderr,
                                        stdin=subprocess.DEVNULL, start_new_session=True, env=env,
                                        preexec_fn=preexec_fn)
        self.out_lines = []
        self.err_lines = []
        self._lock = threading.Lock()
        self._listening = threading.Event()
        self.urls = []
        self.tls_urls = []
        self.icap_urls = []
        self.icaps_urls = []
        self.metrics_url = None
        self._wanted = (len(listen) + len(tls_listen) + len(icap) + proxy_listen +
                        (1 if "--metrics-listen" in args else 0) +
                        sum(1 for arg in args if arg in ("--proxy-tls-listen", "--icaps-listen")))
        threading.Thread(target=self._read, args=(self.process.stdout, self.out_lines), daemon=True).start()
        if stderr == subprocess.PIPE:
            threading.Thread(target=self._read, args=(self.process.stderr, self.err_lines), daemon=True).start()
        if not self._listening.wait(120 if WINE_RUN else 30):
            self.stop()
            raise AssertionError("the server printed no listening line; stderr: %r" % self.err_lines)
        self.url = self.urls[0] if self.urls else None
        self.port = int(re.search(r":(\d+)/$", self.url).group(1)) if self.url else None
        self.tls_url = self.tls_urls[0] if self.tls_urls else None
        self.tls_port = int(re.search(r":(\d+)/$", self.tls_url).group(1)) if self.tls_url else None
        self.icap_port = int(re.search(r":(\d+)/$", self.icap_urls[0]).group(1)) if self.icap_urls else None
        self.icaps_port = int(re.search(r":(\d+)/$", self.icaps_urls[0]).group(1)) if self.icaps_urls else None

    def _read(self, stream, lines):
        for raw in stream:
            line = raw.decode("utf-8", "replace").rstrip("\r\n")
            with self._lock:
                lines.append(line)
                match = re.fullmatch(r"listening on ((https?|icaps?)://\S+/)(?: \(PROXY protocol\))?", line)
                metrics = re.fullmatch(r"metrics on (http://\S+/metrics)", line)
                if (match or metrics) and stream is self.process.stdout:
                    if match:
                        {"http": self.urls, "https": self.tls_urls, "icap": self.icap_urls,
                         "icaps": self.icaps_urls}[match.group(2)].append(
                            match.group(1))
                    else:
                        self.metrics_url = metrics.group(1)
                    if (len(self.urls) + len(self.tls_urls) + len(self.icap_urls) + len(self.icaps_urls) +
                            (self.metrics_url is not None) == self._wanted):
                        self._listening.set()

    def err(self):
        with self._lock:
            return list(self.err_lines)

    def log(self):
        with self._lock:
            return [line for line in self.out_lines
                    if not line.startswith("listening on ") and not line.startswith("metrics on ")]

    def signal(self, number):
        self.process.send_signal(number)

    def stop(self, timeout=20):
        """SIGTERM, then the exit status (None when it had to be killed)."""
        if self.process.poll() is None:
            if WINE_RUN:
                os.killpg(self.process.pid, signal.SIGKILL)
            else:
                self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()
            return None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


@contextlib.contextmanager
def serve_into_unread_pipe(*args):
    """blockpage serve with args over the samples, its standard output into a pipe that nobody reads past the first
    listening line; yields (process, port of that line), and kills the process if it is still running after."""
    read_end, write_end = os.pipe()
    process = subprocess.Popen([TOOL, "serve", *args, "--templates", os.path.join(SAMPLES, "templates"),
                                "--translations", os.path.join(SAMPLES, "translations")],
                               stdout=write_end, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
    os.close(write_end)
    try:
        first = b""
        while not first.endswith(b"\n"):
            byte = os.read(read_end, 1)
            if not byte:
                raise AssertionError("serve ended before it listened: %s" % process.stderr.read().decode())
            first += byte
        yield process, int(re.search(rb":(\d+)/", first).group(1))
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
        os.close(read_end)


class Reply:
    def __init__(self, status, headers, body, version):
        self.status = status
        self.headers = headers  # lower-case names
        self.body = body
        self.version = version

    def header(self, name):
        return self.headers.get(name.lower())

    def text(self):
        return self.body.decode("utf-8", "replace")


def parse_replies(raw):
    """The replies of one curl run with -i (-D -), in order."""
    replies = []
    rest = raw
    while rest.startswith(b"HTTP/"):
        head, _, rest = rest.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        version, status = lines[0].split(" ")[0], int(lines[0].split(" ")[1])
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        length = int(headers.get("content-length", "0"))
        body = b"" if status in (204, 304) else rest[:length]
        replies.append(Reply(status, headers, body, version))
        rest = rest[len(body):]
    return replies


def curl(url, *options, method=None, expect_replies=None):
    """Runs curl with the options and returns the replies (one per URL; curl keeps the connection alive)."""
    command = ["curl", "-s", "-i", "--max-time", "60", "--path-as-is"]
    if method:
        command += ["-X", method]
    command += list(options)
    command += url if isinstance(url, list) else [url]
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    if method == "HEAD":
        return [Reply(int(result.stdout.split(b" ")[1]), _headers(result.stdout), b"", "")]
    replies = parse_replies(result.stdout)
    if expect_replies is not None and len(replies) != expect_replies:
        raise AssertionError("curl gave %d replies, wanted %d (exit %d): %r" %
                             (len(replies), expect_replies, result.returncode, result.stdout[:400]))
    return replies


def _headers(raw):
    head = raw.partition(b"\r\n\r\n")[0].decode("latin-1").split("\r\n")[1:]
    return {n.strip().lower(): v.strip() for n, _, v in (line.partition(":") for line in head)}


def get(url, *options):
    replies = curl(url, *options, expect_replies=1)
    return replies[0]


def html_escape(text):
    return (text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")
            .replace("'", "&#39;"))


def _hidden(character):
    """Whether the module percent-encodes this character of an address: controls, DEL, bidirectional and
    invisible format characters."""
    code = ord(character)
    return (code < 0x20 or code == 0x7F or code == 0x061C or 0x200B <= code <= 0x200F or
            0x202A <= code <= 0x202E or 0x2060 <= code <= 0x2069 or code == 0xFEFF)


def verdict_text(text):
    """An address as the module writes it on a page: hidden characters percent-encoded, then HTML-escaped with
    % and $ as character references."""
    encoded = "".join("".join("%%%02X" % b for b in c.encode()) if _hidden(c) else c for c in text)
    return html_escape(encoded).replace("%", "&#37;").replace("$", "&#36;")


# A page's reference id as the reason part shows it: new on each page.
PAGE_REFERENCE = re.compile(rb'(<code dir="ltr">)[0-9A-HJKMNP-TV-Z]{5}-[0-9A-HJKMNP-TV-Z]{5}(</code>)')


def page_reference(page):
    """The reference id a page shows (bytes or text), or None."""
    found = PAGE_REFERENCE.search(page if isinstance(page, bytes) else page.encode())
    return found.group(0)[len(b'<code dir="ltr">'):-len(b"</code>")].decode() if found else None


def unvarying(page):
    """A page without what is new on each: the time it was made at and its reference id (each kept as long)."""
    return PAGE_REFERENCE.sub(rb"\1RRRRR-RRRRR\2", re.sub(rb"\d\d:\d\d:\d\d", b"hh:mm:ss", page))


def free_port():
    """A loopback port free now, for a program that must be told its port. Taken below the range the kernel hands
    out to outgoing connections (ip_local_port_range), so that none of the many connections the tests make can
    take it between this look and the program's bind."""
    with open("/proc/sys/net/ipv4/ip_local_port_range", encoding="ascii") as ports:
        low, _ = (int(n) for n in ports.read().split())
    for _ in range(200):
        port = random.randrange(10000, max(low, 10001))
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port
    raise AssertionError("no free loopback port below %d" % low)


def scratch_folder(test, prefix):
    """A folder of test's own, removed with everything in it when the test ends."""
    folder = tempfile.mkdtemp(prefix=prefix)
    test.addCleanup(shutil.rmtree, folder, True)
    return folder


def wait_until(condition, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return condition()

"""`blockpage serve` under attack and careless deploys: one table of cases, each sent as raw bytes by the tests' own
client, each asserting the answer, what became of the connection and, where memory is the point, how far the
server's memory grew while the case ran.

    python3 attack_test.py            every row (native build)
    python3 attack_test.py --wine     the reload and module rows (the Windows build under Wine)
"""
import fcntl
import os
import resource
import re
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import socket
import ssl
import struct
import threading
import time
import unittest

from raw_client import RawConnection, repeated, request, rss_kib
from server_harness import (SAMPLES, TOOL, UNDER_TSAN, WINE_PREFIX, WINE_RUN, Server, get, unvarying, verdict_text,
                            wait_until)
from tls_bad_input_test import client_hello, extension, server_name, tls13_extensions

PAGE = "/anti-phishing?url=http%3A%2F%2Fa.test%2F"
SECRET = "root:$y$j9T$SECRETHASH:19000:0:99999:7:::"
LINKED_OUT = "refused: it is a link that leads out of "
# The longest a clean stop takes: the grace of requests in flight, then the access log's and the error log's limits.
STOP_TIME = 5 + 2 + 2
WINE = "--wine" in sys.argv


def chunked(*fields, version="HTTP/1.1"):
    """The head of a request for the page with a body, framed by the fields given."""
    return request(PAGE, version=version, fields=fields)


class Row:
    """A case: what is sent (bytes, or a function of the connection), the status of the one answer (None: no
    answer), the connection's fate after it ("closed", "open"), and optionally a bound on the server's memory
    growth while it runs, in MiB, and a check of what the server wrote to standard error."""

    def __init__(self, name, send, status, fate, grows_mib=None, check=None, answer=None):
        self.name = name
        self.send = send
        self.status = status
        self.fate = fate
        self.grows_mib = grows_mib
        self.check = check
        self.answer = answer  # a function of the answer, for its body


def stream(head, piece, limit=64 << 20):
    """Sends head, then piece over and over until limit bytes, an answer or a close."""
    def send(connection):
        connection.send(head)
        connection.stream(repeated(piece), limit)
    return send


def smuggled(coding):
    """A request whose body, were it read as the next request, would get an answer of its own."""
    return chunked(("Transfer-Encoding", coding)) + request("/healthz")


# The HTTP layer: every byte a client sends is bounded, and only framing it understands is read.
HTTP_ROWS = [
    Row("chunk-size line 1; with an endless extension", stream(chunked("Transfer-Encoding: chunked") + b"1;", b"a"),
        400, "closed", grows_mib=32),
    Row("chunk-size line of endless hex digits", stream(chunked("Transfer-Encoding: chunked"), b"0"),
        400, "closed", grows_mib=32),
    Row("chunk extension just over its limit",
        chunked("Transfer-Encoding: chunked") + b"1;" + b"e" * 4096 + b"\r\na\r\n0\r\n\r\n", 400, "closed"),
    Row("endless trailer fields", stream(chunked("Transfer-Encoding: chunked") + b"1\r\na\r\n0\r\n", b"X-T: 1\r\n"),
        400, "closed", grows_mib=32),
    Row("one endless trailer field", stream(chunked("Transfer-Encoding: chunked") + b"0\r\nX-T: ", b"t"),
        400, "closed", grows_mib=32),
    Row("trailer fields over the fields limit",
        chunked("Transfer-Encoding: chunked") + b"0\r\n" + b"X-T: " + b"t" * 17000 + b"\r\n\r\n", 400, "closed"),
    Row("a chunked body with extensions and a trailer, within the limits",
        chunked("Transfer-Encoding: chunked") + b"3;name=value\r\nabc\r\n0\r\nX-Trailer: 1\r\n\r\n", 403, "open"),
    Row("Transfer-Encoding: gzip with a request as body", smuggled("gzip"), 400, "closed"),
    Row("Transfer-Encoding: xchunked", smuggled("xchunked"), 400, "closed"),
    Row("Transfer-Encoding: chunked, identity", smuggled("chunked, identity"), 400, "closed"),
    Row("Transfer-Encoding: gzip, chunked (a coding not implemented)",
        chunked("Transfer-Encoding: gzip, chunked") + b"0\r\n\r\n", 400, "closed"),
    Row("Transfer-Encoding in two fields", chunked("Transfer-Encoding: gzip", "Transfer-Encoding: chunked") +
        b"0\r\n\r\n", 400, "closed"),
    Row("Transfer-Encoding: chunked in HTTP/1.0",
        chunked("Transfer-Encoding: chunked", version="HTTP/1.0") + b"0\r\n\r\n", 400, "closed"),
    Row("Transfer-Encoding and Content-Length",
        chunked("Transfer-Encoding: chunked", "Content-Length: 5") + b"0\r\n\r\n", 400, "closed"),
    Row("ten thousand empty header fields", request(PAGE, fields=["X-A:"] * 10000), 431, "closed"),
    Row("a hundred header fields (Host and 99 more)", request(PAGE, fields=["X-A%d: 1" % i for i in range(99)]),
        403, "open"),
    Row("endless request line", stream(b"GET /", b"a"), 414, "closed", grows_mib=32),
    Row("endless header field", stream(request(PAGE)[:-2] + b"X-A: ", b"a"), 431, "closed", grows_mib=32),
    Row("endless chunked body", stream(chunked("Transfer-Encoding: chunked"), b"1000\r\n" + b"a" * 4096 + b"\r\n"),
        413, "closed", grows_mib=32),
]


def sinkhole_page(address):
    return lambda answer: verdict_text(address).encode() in answer.body


# The sinkhole rebuilds the blocked address only from what it can trust.
SINKHOLE_ROWS = [
    Row("absolute form with its own authority", request("http://other.example/p?q", host="ads.example"), 403, "open",
        answer=sinkhole_page("http://other.example/p?q")),
    Row("absolute form without an authority", request("http:///p", host="ads.example"), 400, "open"),
    Row("authority form", request("ads.example:80", host="ads.example"), 400, "open"),
    Row("asterisk form", request("*", host="ads.example"), 400, "open"),
    Row("origin form", request("/p", host="ads.example"), 403, "open", answer=sinkhole_page("http://ads.example/p")),
    Row("origin form, a Host with a port", request("/p", host="ads.example:8080"), 403, "open",
        answer=sinkhole_page("http://ads.example:8080/p")),
    Row("origin form, a Host that is an IPv6 literal", request("/p", host="[::1]:8080"), 403, "open",
        answer=sinkhole_page("http://[::1]:8080/p")),
    # A Host that is no host would put what the client chose into the address: 400, as for any bad field.
    Row("a Host with a path", request("/p", host="bank.example/login"), 400, "closed"),
    Row("a Host with user information", request("/p", host="bank.example@ads.example"), 400, "closed"),
    Row("a Host with a blank", request("/p", host="ads.example evil.example"), 400, "closed"),
    Row("a Host folded onto a second line", request("/p", host="ads.example", fields=[" evil.example"]), 400,
        "closed"),
    Row("a Host with markup", request("/p", host="<b>ads</b>"), 400, "closed"),
    Row("a Host with a byte that is not ASCII", request("/p", host="b\xfccher.example"), 400, "closed"),
]


def unknown_category_burst(connection):
    """Two thousand requests for an unknown category (a filter's list newer than the pages'), pipelined."""
    one = request("/web-site-control?category=4000:1&url=http%3A%2F%2Fa.test%2F")
    connection.send(one * 2000)
    for _ in range(1999):
        assert connection.answer() is not None, "an answer of the burst is missing"


def few_error_lines(server, before):
    lines = server.err()[before:]
    assert len(lines) <= 3, "the burst wrote %d error lines: %r" % (len(lines), lines[:5])
    assert any("category 4000 is not in its categories.json; the page leaves it out" in line for line in lines), lines


def page_without_category(answer):
    """The page, whole, with the known category named and the unknown one left off."""
    return b"</html>" in answer.body and b"4000" not in answer.body


# No client can flood the error log.
LOG_ROWS = [
    Row("two thousand requests for an unknown category", unknown_category_burst, 403, "open",
        check=few_error_lines, answer=page_without_category),
    Row("an unknown category beside a known one",
        request("/web-site-control?category=4000:database&category=2:heuristic&url=http%3A%2F%2Fa.test%2F"), 403,
        "open", answer=page_without_category),
]


# A client that fails TLS handshakes as fast as it can: each row is sent this many times, over fresh connections.
HANDSHAKE_FLOOD = 1000
REPEAT_INTERVAL = 10  # seconds: the error log's interval for lines of one kind


def send_and_close(port, data):
    """Sends data over a fresh connection and reads until the server closes it: whether it did within 5 s."""
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        s.sendall(data)
        s.shutdown(socket.SHUT_WR)
        try:
            while s.recv(65536):
                pass
        except socket.timeout:
            return False
        except OSError:
            pass
    return True


# The TLS port flooded by one client: (row, bytes sent each time, the kind of the line, the start of the count's
# line). Each kind is written once per interval, its repeats counted in one line once the interval is over.
TLS_FLOOD_ROWS = [
    ("plain HTTP to the TLS port", b"GET / HTTP/1.1\r\n\r\n", "TLS handshake from 127.0.0.1:",
     "blockpage: TLS handshakes failed: http request ("),
    ("a server name that is no host name",
     client_hello(server_name(b"bad_name.example") + tls13_extensions()),
     "TLS server name 'bad_name.example' from 127.0.0.1:",
     "blockpage: TLS server names get the address certificate: "),
]


# TLS 1.3 ClientHellos whose key share is for the group given: random bytes of its size (the client computes
# nothing), with the groups it supports.
GROUPS = {"X25519": (0x001D, 32), "P-256": (0x0017, 65), "P-384": (0x0018, 97)}
HELLO_RETRY_RANDOM = bytes.fromhex("CF21AD74E59A6111BE1D8C021E65B891C2A211167ABB8C5E079E09E2C8A8339C")


def hello_with_share(share, supported):
    number, size = GROUPS[share]
    key = os.urandom(32) if share == "X25519" else b"\x04" + os.urandom(size - 1)
    entry = struct.pack("!HH", number, len(key)) + key
    groups = b"".join(struct.pack("!H", GROUPS[group][0]) for group in supported)
    return client_hello(server_name(b"groups.example") + extension(43, b"\x02\x03\x04") +
                        extension(10, struct.pack("!H", len(groups)) + groups) + extension(13, b"\x00\x02\x04\x03") +
                        extension(51, struct.pack("!H", len(entry)) + entry))


def first_answer(port, data):
    """The server's first record for data: ("hello", group) for a ServerHello, ("retry", group) for a
    HelloRetryRequest, ("alert", description) or ("closed", None)."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(data)
        received = b""
        while len(received) < 5 or len(received) < 5 + struct.unpack("!H", received[3:5])[0]:
            chunk = s.recv(65536)
            if not chunk:
                return ("closed", None)
            received += chunk
    kind, body = received[0], received[5:5 + struct.unpack("!H", received[3:5])[0]]
    if kind == 21:
        return ("alert", body[1])
    assert kind == 22 and body[0] == 2, received[:16]
    random = body[6:38]
    at = 38 + 1 + body[38] + 3  # session id, cipher suite, compression
    end = at + 2 + struct.unpack("!H", body[at:at + 2])[0]
    at += 2
    group = None
    while at < end:
        kind, size = struct.unpack("!HH", body[at:at + 4])
        if kind == 51:
            group = struct.unpack("!H", body[at + 4:at + 6])[0]
        at += 4 + size
    name = next((key for key, (number, _) in GROUPS.items() if number == group), group)
    return ("retry" if random == HELLO_RETRY_RANDOM else "hello", name)


def s_client(port, *options, request=None):
    """openssl s_client's output (the session lines, the certificate's subject and issuer, the key exchange)."""
    command = ["openssl", "s_client", "-connect", "127.0.0.1:%d" % port] + list(options)
    if request:
        command.append("-ign_eof")
    ran = subprocess.run(command, input=request or b"", stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         timeout=60, check=False)
    return ran.stdout.decode("utf-8", "replace")


def key_exchange(port, groups):
    out = s_client(port, "-servername", "groups.example", "-groups", groups)
    found = re.search(r"^Server Temp Key: (?:ECDH, )?([^,]+)", out, re.M)
    return found.group(1) if found else "refused"


def sessions_resumed(port):
    """TLS 1.2 without tickets (the server's session cache), reconnecting 5 times: how many resumed."""
    out = s_client(port, "-servername", "cache.example", "-tls1_2", "-no_ticket", "-reconnect")
    return len(re.findall(r"^Reused, TLSv1\.2", out, re.M))


CLOSE_REQUEST = b"GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"


def ticket_for(port, work, made_for, offered, *session_options):
    """A session (a TLS 1.3 ticket, unless session_options say otherwise) made for one name and offered with
    another: whether it resumed, and the subject of the certificate the client was shown."""
    options = session_options or ("-tls1_3",)
    session = os.path.join(work, "session.pem")
    s_client(port, *options, "-servername", made_for, "-sess_out", session, request=CLOSE_REQUEST)
    out = s_client(port, *options, "-servername", offered, "-sess_in", session, request=CLOSE_REQUEST)
    resumed = re.search(r"^(New|Reused), TLSv1\.[23]", out, re.M)
    subject = re.search(r"^subject=(.*)$", out, re.M)
    return (resumed.group(1) if resumed else None, subject.group(1).strip() if subject else None)


# The TLS port: (row, probe of the running server and the test's folder, what it must give).
TLS_ROWS = [
    ("a P-384 key share from a client that supports X25519",
     lambda port, work: first_answer(port, hello_with_share("P-384", ["P-384", "X25519"])), ("retry", "X25519")),
    ("a P-384 key share from a client that supports P-256",
     lambda port, work: first_answer(port, hello_with_share("P-384", ["P-384", "P-256"])), ("retry", "P-256")),
    ("a client with P-384 alone",
     lambda port, work: first_answer(port, hello_with_share("P-384", ["P-384"])), ("alert", 40)),
    ("an X25519 key share", lambda port, work: first_answer(port, hello_with_share("X25519", ["X25519", "P-384"])),
     ("hello", "X25519")),
    ("openssl s_client -groups P-384", lambda port, work: key_exchange(port, "P-384"), "refused"),
    ("openssl s_client -groups P-384:X25519", lambda port, work: key_exchange(port, "P-384:X25519"), "X25519"),
    ("openssl s_client -groups P-384:P-256", lambda port, work: key_exchange(port, "P-384:P-256"), "prime256v1"),
    ("TLS 1.2 without tickets, reconnecting", lambda port, work: sessions_resumed(port), 5),
    ("a TLS 1.3 ticket offered for its own name",
     lambda port, work: ticket_for(port, work, "first.example", "first.example"), ("Reused", "CN = first.example")),
    ("a TLS 1.3 ticket offered for another name",
     lambda port, work: ticket_for(port, work, "first.example", "second.example"), ("New", "CN = second.example")),
    # RFC 6066, section 3: a session resumes only for the name it was made for, whichever way it is kept.
    ("a TLS 1.2 session of the server's cache offered for another name",
     lambda port, work: ticket_for(port, work, "first.example", "second.example", "-tls1_2", "-no_ticket"),
     ("New", "CN = second.example")),
    ("a TLS 1.2 ticket offered for another name",
     lambda port, work: ticket_for(port, work, "first.example", "second.example", "-tls1_2"),
     ("New", "CN = second.example")),
    ("a TLS 1.2 session of the server's cache offered for its own name in capitals",
     lambda port, work: ticket_for(port, work, "first.example", "FIRST.EXAMPLE", "-tls1_2", "-no_ticket"),
     ("Reused", "CN = first.example")),
]


def make_ca(folder):
    made = subprocess.run([TOOL, "ca", "create", "--out", folder], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          check=False)
    assert made.returncode == 0, made.stdout
    return ["--ca-cert", os.path.join(folder, "ca.crt"), "--ca-key", os.path.join(folder, "ca.key")]


def windows_path(path):
    """A path as the program under test takes it (a Z: path under Wine)."""
    return "Z:" + path.replace("/", "\\") if WINE_RUN else path


class Deploy:
    """A copy of the sample templates and translations that a row breaks and mends while the server runs."""

    def __init__(self, root):
        self.templates = os.path.join(root, "templates")
        self.translations = os.path.join(root, "translations")
        self.aside = os.path.join(root, "aside")
        self.root = root
        # A secret of the system beside the folders, readable by the server as /etc/shadow is by root.
        self.secret = os.path.join(root, "shadow")
        with open(self.secret, "w") as f:
            f.write(SECRET + "\n")
        shutil.copytree(os.path.join(SAMPLES, "templates"), self.templates)
        shutil.copytree(os.path.join(SAMPLES, "translations"), self.translations)

    def move_away(self, relative):
        return lambda: os.rename(os.path.join(self.translations, relative) if relative else self.translations,
                                 self.aside)

    def move_back(self, relative):
        return lambda: os.rename(self.aside,
                                 os.path.join(self.translations, relative) if relative else self.translations)

    def replace_by_file(self):
        os.rename(self.translations, self.aside)
        with open(self.translations, "w") as f:
            f.write("not a folder")

    def restore_folder(self):
        os.remove(self.translations)
        os.rename(self.aside, self.translations)

    def empty_template(self):
        path = os.path.join(self.templates, "anti_phishing.html")
        shutil.copy(path, self.aside)
        open(path, "w").close()

    def edit_template(self, old, new):
        """An edit that blockpage check reports an error for."""
        def edit():
            path = os.path.join(self.templates, "anti_phishing.html")
            shutil.copy(path, self.aside)
            with open(path, encoding="utf-8") as f:
                text = f.read()
            assert old in text, old
            with open(path, "w", encoding="utf-8") as f:
                f.write(text.replace(old, new, 1))
        return edit

    def restore_template(self):
        path = os.path.join(self.templates, "anti_phishing.html")
        if os.path.islink(path):
            os.remove(path)
        shutil.copy(self.aside, path)
        os.remove(self.aside)

    def link_out(self, relative):
        """Puts in place of a file a link to a secret outside its folder, as `ln -sf /etc/shadow FILE` does."""
        def link():
            path = os.path.join(self.root, relative)
            shutil.copy(path, self.aside)
            os.remove(path)
            os.symlink(self.secret, path)
        return link

    def restore(self, relative):
        def restore():
            path = os.path.join(self.root, relative)
            os.remove(path)
            shutil.copy(self.aside, path)
            os.remove(self.aside)
        return restore


class ReloadRow:
    """A deploy that breaks what the server reads (break_), then mends it (mend): while broken the pages stay whole,
    in the language asked for; the cause is one line when it starts and one "recovered" line when it is mended."""

    def __init__(self, name, break_, mend, cause, lang="en"):
        self.name = name
        self.break_ = break_
        self.mend = mend
        self.cause = cause
        self.lang = lang


def reload_rows(deploy):
    # The HTML rules need the HTML parser, which the Windows build goes without.
    html_rules = [] if WINE else [
        ReloadRow("a template given a javascript: link",
                  deploy.edit_template("<footer>", '<footer><a href="javascript:alert(1)">x</a>'),
                  deploy.restore_template, "blockpage check finds an error in the template "),
    ]
    return html_rules + [
        ReloadRow("the translations folder renamed away", deploy.move_away(""), deploy.move_back(""), "cannot be listed"),
        ReloadRow("the translations folder replaced by a file", deploy.replace_by_file, deploy.restore_folder,
                  "cannot be listed"),
        ReloadRow("the default language's folder removed", deploy.move_away("en"), deploy.move_back("en"),
                  "has no folder for the default language en"),
        ReloadRow("another language's folder removed", deploy.move_away("de"), deploy.move_back("de"),
                  "de: its folder in", lang="de"),
        ReloadRow("a template truncated to 0 bytes", deploy.empty_template, deploy.restore_template, "is empty"),
        ReloadRow("a template given a $Key no token of its feature",
                  deploy.edit_template("<footer>", "<footer>$NoSuchKey"), deploy.restore_template,
                  "anti_phishing.html:65:9: $NoSuchKey is not a key token of anti-phishing"),
        ReloadRow("a template replaced by a link to a secret outside its folder",
                  deploy.link_out("templates/anti_phishing.html"), deploy.restore("templates/anti_phishing.html"),
                  "anti_phishing.html: " + LINKED_OUT),
        ReloadRow("a translation replaced by a link to a secret outside its folder",
                  deploy.link_out("translations/en/anti_phishing.json"),
                  deploy.restore("translations/en/anti_phishing.json"), "anti_phishing.json: " + LINKED_OUT),
    ]


class Table(unittest.TestCase):
    def test_reload(self):
        with tempfile.TemporaryDirectory() as root:
            deploy = Deploy(root)
            with Server("--quiet", "--templates", windows_path(deploy.templates),
                        "--translations", windows_path(deploy.translations)) as server:
                for row in reload_rows(deploy):
                    with self.subTest(row.name):
                        target = PAGE + "&lang=" + row.lang
                        with RawConnection(server.port, timeout=60) as connection:
                            connection.send(request(target))
                            good = connection.answer()
                        self.assertEqual(good.status, 403)
                        before = len(server.err())
                        row.break_()
                        try:
                            self.assertTrue(wait_until(lambda: len(server.err()) > before, 20), "no line for the cause")
                            time.sleep(1.5)  # later looks at the files find nothing new
                            with RawConnection(server.port, timeout=60) as connection:
                                for _ in range(20):
                                    connection.send(request(target))
                                    answer = connection.answer()
                                    self.assertEqual((answer.status, unvarying(answer.body)), (403, unvarying(good.body)))
                                    self.assertNotIn(b"SECRETHASH", answer.body)
                                self.assertEqual(connection.fate(0.2), "open")
                            lines = server.err()[before:]
                            self.assertEqual(len(lines), 1, lines)
                            self.assertIn("kept the last good pages: ", lines[0])
                            self.assertIn(row.cause, lines[0])
                        finally:
                            row.mend()
                        self.assertTrue(wait_until(lambda: len(server.err()) > before + 1, 20), "no recovered line")
                        time.sleep(1.5)
                        lines = server.err()[before + 1:]
                        self.assertEqual(lines, ["blockpage: recovered: " + server.err()[before][len(
                            "blockpage: kept the last good pages: "):]])
                self.assertIsNone(server.process.poll(), "the server ended: %r" % server.err())

    def test_links_out_of_a_folder_stop_the_start(self):
        """A template, a translation or a category file that is a link to a secret outside its folder: the server
        does not start, and its one line names the file; a link that stays inside the folder, and folders that are
        links themselves, are followed."""
        rows = [
            ("a template", "templates/web_site_control.html", True),
            ("a translation", "translations/en/web_site_control.json", True),
            ("a category file", "translations/en/categories.json", True),
            ("a template linked to one inside its folder", "templates/web_site_control.html", False),
        ]
        for name, relative, out in rows:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                deploy = Deploy(root)
                path = os.path.join(root, relative)
                if out:
                    os.remove(path)
                    os.symlink(deploy.secret, path)
                else:
                    # A deploy that keeps versions side by side and links the one in force.
                    os.rename(path, path + ".v2")
                    os.symlink(os.path.basename(path) + ".v2", path)
                # The folders themselves links, resolved at the start.
                os.symlink(deploy.templates, os.path.join(root, "t"))
                os.symlink(deploy.translations, os.path.join(root, "l"))
                command = [TOOL, "serve", "--listen", "127.0.0.1:0", "--templates",
                           windows_path(os.path.join(root, "t")), "--translations",
                           windows_path(os.path.join(root, "l"))]
                if WINE_RUN:
                    command = ["bash", WINE_RUN, WINE_PREFIX] + command
                if not out:
                    with Server("--quiet", "--templates", windows_path(os.path.join(root, "t")),
                                "--translations", windows_path(os.path.join(root, "l"))) as server:
                        answer = get(server.url + "web-site-control?url=http%3A%2F%2Fa.test%2F&category=1:heuristic")
                        self.assertEqual(answer.status, 403, server.err())
                    continue
                result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
                lines = result.stderr.decode("utf-8", "replace").splitlines()
                self.assertEqual(result.returncode, 1, lines)
                self.assertEqual(len(lines), 1, lines)
                self.assertIn(os.path.basename(relative) + ": " + LINKED_OUT, lines[0])
                self.assertNotIn("SECRETHASH", lines[0])
                self.assertEqual(result.stdout, b"")

    @unittest.skipIf(WINE, "native build")
    def test_log_file_links(self):
        """The access log given as a link to a victim file, at the start or swapped in before SIGUSR1 reopens it,
        and a log file of another user: refused, and the victim gets no line; a FIFO with a reader still works."""
        with tempfile.TemporaryDirectory() as root:
            victim = os.path.join(root, "victim")
            with open(victim, "w") as f:
                f.write("precious\n")
            os.chown(victim, 65534, 65534)
            log = os.path.join(root, "access.log")

            def foreign():
                shutil.copy(victim, log)
                os.chown(log, 65534, 65534)
            for name, make, refusal in [
                ("a link to another user's file", lambda: os.symlink(victim, log), "is a symbolic link"),
                ("another user's file", foreign, "is owned by user 65534"),
            ]:
                with self.subTest(name):
                    make()
                    result = subprocess.run([TOOL, "serve", "--listen", "127.0.0.1:0", "--log-file", log],
                                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
                    lines = result.stderr.decode().splitlines()
                    self.assertEqual(result.returncode, 2, lines)
                    self.assertEqual(len(lines), 1, lines)
                    self.assertIn("--log-file '%s': %s" % (log, refusal), lines[0])
                    os.remove(log)
            with self.subTest("a link swapped in before SIGUSR1"):
                with Server("--log-file", log) as server:
                    self.assertEqual(get(server.url + "healthz").status, 200)
                    os.rename(log, log + ".1")
                    os.symlink(victim, log)
                    server.process.send_signal(signal.SIGUSR1)
                    self.assertTrue(wait_until(lambda: any("cannot be opened again" in line for line in server.err()),
                                               10), server.err())
                    self.assertIn("is a symbolic link", server.err()[-1])
                    self.assertEqual(get(server.url + "healthz").status, 200)
                    self.assertEqual(server.stop(), 0)
                with open(victim) as f:
                    self.assertEqual(f.read(), "precious\n")
                with open(log + ".1") as f:
                    self.assertEqual(len(f.read().splitlines()), 2)
            with self.subTest("a FIFO with a reader"):
                fifo = os.path.join(root, "fifo")
                os.mkfifo(fifo)
                reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
                try:
                    with Server("--log-file", fifo) as server:
                        self.assertEqual(get(server.url + "healthz").status, 200)
                        self.assertEqual(server.stop(), 0)
                    self.assertIn(b"/healthz", os.read(reader, 65536))
                finally:
                    os.close(reader)

    @unittest.skipIf(WINE, "native build")
    def test_descriptors(self):
        """A hard open-file limit below the cap: the cap is lowered and said, and with more connections than it
        allows waiting, a reload still reads every file and pages still compose on the connections open."""
        limit = lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (200, 200))  # noqa: E731
        with tempfile.TemporaryDirectory() as root:
            deploy = Deploy(root)
            with Server("--quiet", "--max-connections", "1000", "--templates", deploy.templates,
                        "--translations", deploy.translations, preexec_fn=limit) as server:
                self.assertTrue(wait_until(lambda: server.err(), 5))
                lines = server.err()
                self.assertEqual(len(lines), 1, lines)
                self.assertIn("max-connections 1000 lowered to ", lines[0])
                cap = int(re.search(r"lowered to (\d+)", lines[0]).group(1))
                with RawConnection(server.port, timeout=30) as first:
                    first.send(request())
                    self.assertEqual(first.answer().status, 403)
                    held = [RawConnection(server.port) for _ in range(cap + 50)]
                    try:
                        time.sleep(1)
                        with open(os.path.join(deploy.templates, "anti_phishing.html"), "a") as f:
                            f.write("<!-- EDITED -->\n")
                        time.sleep(2)  # looked at, reloaded
                        for _ in range(20):
                            first.send(request())
                            answer = first.answer()
                            self.assertEqual(answer.status, 403)
                        self.assertIn(b"<!-- EDITED -->", answer.body)
                        self.assertEqual(server.err(), lines)
                    finally:
                        for connection in held:
                            connection.close()
                self.assertIsNone(server.process.poll(), "the server ended: %r" % server.err())

    @unittest.skipIf(WINE, "native build")
    def test_accept_without_descriptors(self):
        """The open-file limit lowered under the running server (prlimit): accepting fails for want of descriptors,
        pauses instead of spinning (said once) and gives back the descriptors it keeps for the server's own needs, so
        the file watcher still lists the folders (nothing else is said) and the connections already open keep getting
        pages. One of them closed then is the first connection the server sees end: in the sanitizer build, the first
        look at that error's type opens a pipe, and without a free descriptor it reported a valid object as bad."""
        with Server("--quiet") as server:
            pid = server.process.pid
            with RawConnection(server.port, timeout=30) as first, RawConnection(server.port, timeout=30) as second:
                first.send(request())
                self.assertEqual(first.answer().status, 403)
                open_now = len(os.listdir("/proc/%d/fd" % pid))
                subprocess.run(["prlimit", "--pid", str(pid), "--nofile=%d:%d" % (open_now + 4, open_now + 4)],
                               check=True)
                waiting = [RawConnection(server.port) for _ in range(40)]
                try:
                    ticks = lambda: sum(int(v) for v in open("/proc/%d/stat" % pid).read().split(")")[1].split()[11:13])  # noqa: E731,E501
                    start = ticks()
                    time.sleep(2)
                    spent = (ticks() - start) / os.sysconf("SC_CLK_TCK")
                    self.assertLess(spent, 0.5, "the server spent %.2f s of CPU in 2 s" % spent)
                    second.close()
                    for _ in range(20):
                        first.send(request())
                        answer = first.answer()
                        self.assertEqual(answer.status if answer else None, 403, server.err())
                    accept_lines = [line for line in server.err() if "accept" in line]
                    self.assertEqual(len(accept_lines), 1, server.err())
                    # The file watcher still lists the translations folder.
                    self.assertEqual(len(server.err()), 1, server.err())
                finally:
                    for connection in waiting:
                        connection.close()
            self.assertIsNone(server.process.poll(), "the server ended: %r" % server.err())

    def test_truncated_module(self):
        module = os.environ["BLOCKPAGE_TEST_MODULE"]
        with tempfile.TemporaryDirectory() as root:
            truncated = os.path.join(root, os.path.basename(module))
            with open(module, "rb") as whole, open(truncated, "wb") as part:
                part.write(whole.read(100000))
            command = [TOOL, "serve", "--listen", "127.0.0.1:0", "--module", windows_path(truncated)]
            if WINE_RUN:
                command = ["bash", WINE_RUN, WINE_PREFIX] + command
            result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
            lines = result.stderr.decode("utf-8", "replace").splitlines()
            self.assertEqual(result.returncode, 1, lines)
            self.assertEqual(len(lines), 1, lines)
            self.assertTrue(lines[0].startswith("blockpage: cannot load the module '"), lines)
            self.assertEqual(result.stdout, b"")

    def run_rows(self, server, rows):
        for row in rows:
            with self.subTest(row.name):
                before = len(server.err())
                peak = Peak(server.process.pid)
                with RawConnection(server.port) as connection:
                    if callable(row.send):
                        row.send(connection)
                    else:
                        connection.send(row.send)
                    answer = connection.answer()
                    fate = connection.fate()
                grown = peak.stop()
                self.assertEqual(answer.status if answer else None, row.status, answer)
                self.assertEqual(fate, row.fate)
                if row.answer:
                    self.assertTrue(row.answer(answer), answer.body[:400])
                if row.grows_mib is not None:
                    self.assertLess(grown, row.grows_mib * 1024, "RSS grew by %d KiB" % grown)
                if row.check:
                    row.check(server, before)
        self.assertIsNone(server.process.poll(), "the server ended: %r" % server.err())

    @unittest.skipIf(WINE, "native build")
    def test_http_layer(self):
        with Server("--quiet") as server:
            self.run_rows(server, HTTP_ROWS)

    @unittest.skipIf(WINE, "native build")
    def test_sinkhole(self):
        with Server("--quiet", "--sinkhole", "web-site-control") as server:
            self.run_rows(server, SINKHOLE_ROWS)

    @unittest.skipIf(WINE, "native build")
    def test_error_log(self):
        with Server("--quiet") as server:
            self.run_rows(server, LOG_ROWS)

    @unittest.skipIf(WINE, "native build")
    @unittest.skipIf(UNDER_TSAN, "a flood judged against the interval or the stop time")
    def test_tls_error_log_flood(self):
        with tempfile.TemporaryDirectory() as root:
            with Server("--quiet", *make_ca(root), tls_listen=("127.0.0.1:0",)) as server:
                for name, data, first, counted in TLS_FLOOD_ROWS:
                    with self.subTest(name):
                        before = len(server.err())
                        for i in range(HANDSHAKE_FLOOD):
                            self.assertTrue(send_and_close(server.tls_port, data), "connection %d not closed" % i)
                        # The count's line comes once the interval of the first line is over.
                        self.assertTrue(wait_until(lambda: any(line.startswith(counted) for line in
                                                               server.err()[before:]), REPEAT_INTERVAL + 10),
                                        server.err()[before:][-5:])
                        time.sleep(0.5)
                        lines = server.err()[before:]
                        firsts = [line for line in lines if first in line]
                        counts = [line for line in lines if line.startswith(counted)]
                        self.assertEqual(len(firsts), 1, lines[:5])
                        self.assertEqual(len(counts), 1, lines)
                        repeats = int(re.search(r"\((\d+) more in %d s\)$" % REPEAT_INTERVAL, counts[0]).group(1))
                        self.assertEqual(repeats + 1, HANDSHAKE_FLOOD, counts[0])
                        self.assertLessEqual(len(lines), 4, lines)  # a line and a count for each kind the row causes
                self.assertEqual(get(server.url + "healthz").status, 200)

    @unittest.skipIf(WINE, "native build")
    def test_tls_rows(self):
        with tempfile.TemporaryDirectory() as root:
            with Server("--quiet", *make_ca(root), tls_listen=("127.0.0.1:0",)) as server:
                for name, probe, expected in TLS_ROWS:
                    with self.subTest(name):
                        self.assertEqual(probe(server.tls_port, root), expected)
                self.assertEqual(get(server.url + "healthz").status, 200)
                self.assertIsNone(server.process.poll(), "the server ended: %r" % server.err())

    @unittest.skipIf(WINE, "native build")
    def test_ca_named_like_a_host(self):
        """A CA named like a host, and a visit to that host: the leaf's subject is never its issuer's."""
        with tempfile.TemporaryDirectory() as root:
            made = subprocess.run([TOOL, "ca", "create", "--name", "ca.corp.example", "--out", root],
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False)
            self.assertEqual(made.returncode, 0, made.stdout)
            ca = ["--ca-cert", os.path.join(root, "ca.crt"), "--ca-key", os.path.join(root, "ca.key")]
            with Server("--quiet", *ca, tls_listen=("127.0.0.1:0",)) as server:
                out = s_client(server.tls_port, "-servername", "ca.corp.example", "-CAfile",
                               os.path.join(root, "ca.crt"), "-verify_hostname", "ca.corp.example", request=CLOSE_REQUEST)
                subject = re.search(r"^subject=(.*)$", out, re.M)
                issuer = re.search(r"^issuer=(.*)$", out, re.M)
                self.assertTrue(subject and issuer, out)
                self.assertEqual(issuer.group(1).strip(), "CN = ca.corp.example")
                self.assertNotEqual(subject.group(1).strip(), issuer.group(1).strip())
                self.assertIn("Verify return code: 0 (ok)", out)

    @unittest.skipIf(WINE, "native build")
    @unittest.skipIf(UNDER_TSAN, "a flood judged against the interval or the stop time")
    def test_error_stream_nobody_reads(self):
        """Standard error a full pipe nobody reads, then a thousand failed handshakes, each an error line: the
        plain listener goes on answering, and SIGTERM ends the server within the stop time."""
        reader, writer = full_pipe()
        try:
            with tempfile.TemporaryDirectory() as root:
                with Server("--quiet", *make_ca(root), tls_listen=("127.0.0.1:0",), stderr=writer) as server:
                    for i in range(HANDSHAKE_FLOOD):
                        self.assertTrue(send_and_close(server.tls_port, b"GET / HTTP/1.1\r\n\r\n"),
                                        "connection %d not closed: the server stopped serving" % i)
                    self.assertEqual(get(server.url + "healthz").status, 200)
                    stopped = time.monotonic()
                    self.assertEqual(server.stop(timeout=STOP_TIME), 0)
                    self.assertLess(time.monotonic() - stopped, STOP_TIME)
        finally:
            os.close(reader)
            os.close(writer)


def proxy_v2(source, port=50000):
    """A PROXY protocol version 2 header naming an IPv4 TCP client source:port (to 127.0.0.1:80)."""
    addresses = socket.inet_aton(source) + socket.inet_aton("127.0.0.1") + struct.pack("!HH", port, 80)
    return b"\r\n\r\n\x00\r\nQUIT\n" + bytes([0x21, 0x11]) + struct.pack("!H", len(addresses)) + addresses


def still_open(connections, settle=1.5):
    """How many of the connections the server has not closed after settle seconds."""
    time.sleep(settle)
    count = 0
    for connection in connections:
        connection.socket.setblocking(False)
        try:
            count += 1 if connection.socket.recv(1) else 0
        except BlockingIOError:
            count += 1
        except OSError:
            pass
    return count


def pages(port, source, count, first=b""):
    """How many of count fresh connections from source get a page (each sends first, then the request)."""
    served = 0
    for _ in range(count):
        with RawConnection(port, timeout=10, source=source) as connection:
            connection.send(first + request())
            answer = connection.answer()
            served += 1 if answer and answer.status == 403 else 0
    return served


def tls_pages(port, source, count):
    """How many of count fresh TLS connections from source complete their handshake and get a page. One the server
    closes at once (its address past the share) is not served, as in pages(): the server learns of half-open
    connections the client closed only as it reads their ends, so a caller waiting for the share to come back
    retries rather than meets an error."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    served = 0
    for _ in range(count):
        with socket.create_connection(("127.0.0.1", port), timeout=10, source_address=(source, 0)) as raw:
            try:
                with context.wrap_socket(raw, server_hostname="a.test") as tls:
                    tls.sendall(request())
                    served += 1 if tls.recv(64).startswith(b"HTTP/1.1 403") else 0
            except (ssl.SSLEOFError, ConnectionError):
                pass
    return served


class Shares(unittest.TestCase):
    """One client address cannot take every slot: past its share of the connections (after PROXY) or of the TLS
    handshakes in flight its new connections are closed at once, while clients of other addresses are served;
    a trusted proxy's own connections and ICAP's are not counted; the metrics listener closes silent connections
    within its short time-out and keeps half of its own for other addresses. The floods are a few hundred
    connections, held rather than spun, so that the sanitizer build meets them as the release build does."""

    def hold(self, port, count, first=b"", source="127.0.0.1"):
        held = [RawConnection(port, timeout=10, source=source) for _ in range(count)]
        for connection in held:
            if first:
                connection.send(first)
        self.addCleanup(lambda: [connection.close() for connection in held])
        return held

    @unittest.skipIf(WINE, "native build")
    def test_connections_of_one_address(self):
        # The header time-out is long: without the share the silent connections would hold the cap all along.
        with Server("--quiet", "--max-connections", "100", "--max-connections-per-address", "10",
                    "--header-timeout", "60", "--metrics-listen", "127.0.0.1:0") as server:
            held = self.hold(server.port, 100)
            self.assertEqual(still_open(held), 10)
            self.assertEqual(pages(server.port, "127.0.0.2", 20), 20)
            scrape = get(server.metrics_url).body.decode()
            refused = re.search(r'blockpage_connections_refused_total\{reason="address_share"\} (\d+)', scrape)
            self.assertTrue(refused and int(refused.group(1)) >= 90, scrape)
            # The share is given back as connections close.
            for connection in held:
                connection.close()
            self.assertTrue(wait_until(lambda: pages(server.port, "127.0.0.1", 1) == 1, 5))
            self.assertEqual(pages(server.port, "127.0.0.1", 9), 9)

    @unittest.skipIf(WINE, "native build")
    def test_connections_after_proxy(self):
        """Behind a trusted proxy the share is the client's its PROXY header names, not the proxy's."""
        with Server("--quiet", "--max-connections", "100", "--max-connections-per-address", "10",
                    "--header-timeout", "60", "--trusted-proxy", "127.0.0.1", "--proxy-listen", "127.0.0.1:0",
                    listen=(), proxy_listen=1) as server:
            held = self.hold(server.port, 30, first=proxy_v2("198.51.100.7"))
            self.assertEqual(still_open(held), 10)
            self.assertEqual(pages(server.port, "127.0.0.1", 20, first=proxy_v2("198.51.100.8")), 20)

    @unittest.skipIf(WINE, "native build")
    def test_trusted_proxy_and_icap_not_counted(self):
        with Server("--quiet", "--max-connections", "100", "--max-connections-per-address", "10",
                    "--header-timeout", "60", "--trusted-proxy", "127.0.0.3", icap=("127.0.0.1:0",)) as server:
            self.assertEqual(still_open(self.hold(server.port, 30, source="127.0.0.3")), 30)
            self.assertEqual(still_open(self.hold(server.icap_port, 30)), 30)
            self.assertEqual(pages(server.port, "127.0.0.2", 5), 5)

    @unittest.skipIf(WINE, "native build")
    def test_handshakes_of_one_address(self):
        """Half-open TLS connections (a ClientHello never sent) from one address: past its share of handshakes in
        flight each is closed at once, and TLS clients of other addresses complete theirs."""
        with tempfile.TemporaryDirectory() as root:
            with Server("--quiet", *make_ca(root), "--max-connections", "1000", "--max-handshakes-per-address", "8",
                        "--header-timeout", "60", tls_listen=("127.0.0.1:0",)) as server:
                held = self.hold(server.tls_port, 200)
                self.assertEqual(still_open(held), 8)
                self.assertEqual(tls_pages(server.tls_port, "127.0.0.2", 20), 20)
                # A handshake done gives its place back: the same address handshakes again once its half-open
                # ones are gone.
                for connection in held:
                    connection.close()
                self.assertTrue(wait_until(lambda: tls_pages(server.tls_port, "127.0.0.1", 1) == 1, 5))

    @unittest.skipIf(WINE, "native build")
    def test_metrics_listener(self):
        """Silent connections from one address, reopened as they close, never keep /livez from answering another
        address, and each is closed within the listener's short time-out."""
        with Server("--quiet", "--metrics-listen", "127.0.0.1:0") as server:
            port = int(re.search(r":(\d+)/", server.metrics_url).group(1))
            stop = threading.Event()
            opened = []

            def flood():
                while not stop.is_set():
                    try:
                        opened.append(RawConnection(port, timeout=10))
                    except OSError:
                        pass
                    while len([c for c in opened if not c.ended]) >= 16 and not stop.is_set():
                        time.sleep(0.05)
                        for connection in opened:
                            if not connection.ended:
                                connection.fate(0)

            flooder = threading.Thread(target=flood, daemon=True)
            flooder.start()
            try:
                time.sleep(1)
                answered = 0
                for _ in range(10):
                    with RawConnection(port, timeout=5, source="127.0.0.2") as probe:
                        probe.send(request("/livez", host="localhost"))
                        answer = probe.answer()
                        answered += 1 if answer and answer.status == 200 else 0
                    time.sleep(0.3)
                self.assertEqual(answered, 10)
                with RawConnection(port, timeout=10, source="127.0.0.3") as silent:
                    self.assertEqual(silent.fate(6), "closed")
            finally:
                stop.set()
                flooder.join()
                for connection in opened:
                    connection.close()


def full_pipe():
    """A pipe whose room is taken: a write to it waits until someone reads, and nobody does."""
    reader, writer = os.pipe()
    fcntl.fcntl(writer, fcntl.F_SETPIPE_SZ, 4096)
    os.set_blocking(writer, False)
    try:
        while True:
            os.write(writer, b"x" * 4096)
    except BlockingIOError:
        pass
    os.set_blocking(writer, True)  # as a terminal's or a service manager's pipe is
    return reader, writer


class Peak:
    """The growth of a process's resident memory over its level at the start, sampled every 10 ms."""

    def __init__(self, pid):
        self.pid = pid
        self.start = rss_kib(pid)
        self.peak = self.start
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._sample, daemon=True)
        self.thread.start()

    def _sample(self):
        while not self.done.wait(0.01):
            self.peak = max(self.peak, rss_kib(self.pid))

    def stop(self):
        self.done.set()
        self.thread.join()
        return max(self.peak, rss_kib(self.pid)) - self.start


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + [a for a in sys.argv[1:] if a != "--wine"], verbosity=2)

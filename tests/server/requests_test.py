#!/usr/bin/env python3
"""Access requests through blockpage serve, from outside: the page's form, what a POST records and answers, the
refusals (another site, a form past its bounds, a client that sends too many), a store that is locked, the signed
webhook a receiver checks, and the administrator's command over what the server recorded."""
import hashlib
import hmac
import http.server
import json
import os
import shutil
import sqlite3
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse

from server_harness import TOOL, Server, curl, get, wait_until

BLOCKED = "http://casino.example/play"


def form(**fields):
    values = dict(url=BLOCKED, feature="web-site-control", categories="4:1", reference="R1AAA-BBBBB", lang="en",
                  justification="for a school report")
    values.update(fields)
    return urllib.parse.urlencode(values)


class Receiver(http.server.BaseHTTPRequestHandler):
    received = []

    def do_POST(self):  # noqa: N802 (the standard library's name)
        body = self.rfile.read(int(self.headers["Content-Length"]))
        Receiver.received.append((self.headers.get("X-Blockpage-Signature"), body))
        self.send_response(204)
        self.end_headers()

    def log_message(self, *args):
        pass


class AccessRequests(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="blockpage-requests-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.db = os.path.join(self.work, "requests.db")
        self.store = "sqlite:" + self.db

    def post(self, server, body, origin=None, *extra):
        origin = server.url.rstrip("/") if origin is None else origin
        headers = ["-H", "Expect:"]
        if not any(str(e).startswith("Content-Type:") for e in extra):
            headers += ["-H", "Content-Type: application/x-www-form-urlencoded"]
        if origin:
            headers += ["-H", "Origin: " + origin]
        return curl(server.url + ".blockpage/request", *headers, *extra, "--data-binary", body, method="POST")[-1]

    def listed(self):
        done = subprocess.run([TOOL, "requests", "list", "--store", self.store, "--state", "all", "--json"],
                              capture_output=True, check=True)
        return json.loads(done.stdout)

    def test_the_page_offers_the_form_only_with_a_store(self):
        with Server("--quiet") as server:
            page = get(server.url + "web-site-control?url=" + BLOCKED)
            self.assertNotIn("request-access", page.text())
            self.assertNotIn("<!--blockpage:", page.text())
            self.assertIn("form-action 'none'", page.header("Content-Security-Policy"))
        with Server("--quiet", "--requests-store", self.store) as server:
            page = get(server.url + "web-site-control?url=" + BLOCKED + "&lang=he")
            self.assertIn('action="/.blockpage/request"', page.text())
            self.assertIn('name="justification"', page.text())
            self.assertIn("form-action 'self'", page.header("Content-Security-Policy"))
            # A fresh reference on each page.
            again = get(server.url + "web-site-control?url=" + BLOCKED)
            ref = lambda text: text.split('name="reference" value="')[1].split('"')[0]  # noqa: E731
            self.assertNotEqual(ref(page.text()), ref(again.text()))

    def test_a_request_is_recorded_as_given_and_answered_once_durable(self):
        with Server("--quiet", "--requests-store", self.store) as server:
            reply = self.post(server, form(justification="f\u00fcr ein Referat <script>x</script> a+b", lang="de"))
            self.assertEqual(reply.status, 200, reply.text())
            self.assertIn("Ihre Anfrage ist eingegangen", reply.text())
            self.assertIn("R1AAA-BBBBB", reply.text())
            self.assertNotIn("<script>", reply.text())
            [record] = self.listed()
            self.assertEqual(record["justification"], "f\u00fcr ein Referat <script>x</script> a+b")
            self.assertEqual(record["client"], "127.0.0.1")
            self.assertEqual(record["url"], BLOCKED)
            self.assertEqual(record["reference"], "R1AAA-BBBBB")
            self.assertEqual(record["state"], "pending")

    def test_refusals_record_nothing(self):
        with Server("--quiet", "--requests-store", self.store) as server:
            own = server.url.rstrip("/")
            rows = [
                ("another site's page", form(), "http://evil.example", (), 403),
                ("no Origin", form(), "", (), 403),
                ("Sec-Fetch-Site cross-site", form(), own, ("-H", "Sec-Fetch-Site: cross-site"), 403),
                ("a justification past its bound", form(justification="x" * 2001), own, (), 403),
                ("no blocked address", form(url="javascript:alert(1)"), own, (), 403),
                ("a body past 8 KB", form(justification="x" * 9000), own, (), 413),
                ("not a form", form(), own, ("-H", "Content-Type: text/plain"), 405),
            ]
            for what, body, origin, extra, status in rows:
                with self.subTest(what):
                    reply = self.post(server, body, origin, *extra)
                    self.assertEqual(reply.status, status, reply.text())
            self.assertEqual(self.listed(), [])
            # Each reason is said once however often it repeats.
            for _ in range(5):
                self.post(server, form(), "http://evil.example")
            time.sleep(0.5)
            self.assertEqual(sum("not posted from the page's own site" in line for line in server.err()), 1)

    def test_a_client_that_sends_too_many_is_told_to_wait(self):
        with Server("--quiet", "--requests-store", self.store) as server:
            statuses = [self.post(server, form()).status for _ in range(8)]
            self.assertEqual(statuses[:5], [200] * 5)
            self.assertEqual(set(statuses[5:]), {429})
            self.assertEqual(len(self.listed()), 5)
            self.assertEqual(self.post(server, form()).header("Retry-After"), "120")

    def test_a_locked_store_answers_that_the_request_could_not_be_recorded_and_pages_go_on(self):
        with Server("--quiet", "--requests-store", self.store) as server:
            self.assertEqual(self.post(server, form()).status, 200)
            holder = sqlite3.connect(self.db, isolation_level=None)
            holder.execute("BEGIN IMMEDIATE")
            try:
                reply = self.post(server, form(justification="while locked"))
                self.assertEqual(reply.status, 503, reply.text())
                self.assertIn("could not be recorded", reply.text())
                self.assertEqual(get(server.url + "web-site-control?url=" + BLOCKED).status, 403)
            finally:
                holder.execute("ROLLBACK")
                holder.close()
            self.assertEqual(self.post(server, form(justification="after")).status, 200)
            self.assertEqual([r["justification"] for r in self.listed()], ["after", "for a school report"])
            self.assertTrue(any("locked" in line for line in server.err()), server.err())

    def test_the_webhook_sends_each_request_signed(self):
        key_file = os.path.join(self.work, "webhook.key")
        subprocess.run([TOOL, "pass-key", "create", "--out", key_file], check=True, capture_output=True)
        secret = bytes.fromhex(open(key_file).read().split()[2])
        Receiver.received = []
        receiver = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Receiver)
        threading.Thread(target=receiver.serve_forever, daemon=True).start()
        self.addCleanup(receiver.shutdown)
        url = "http://127.0.0.1:%d/hook" % receiver.server_address[1]
        with Server("--quiet", "--requests-store", self.store, "--webhook-url", url, "--webhook-key",
                    key_file) as server:
            self.assertEqual(self.post(server, form(justification="please")).status, 200)
            self.assertTrue(wait_until(lambda: Receiver.received, 10))
        signature, body = Receiver.received[0]
        fields = dict(part.split("=", 1) for part in signature.split(","))
        expected = hmac.new(secret, ("%s.%s." % (fields["t"], fields["id"])).encode() + body, hashlib.sha256)
        self.assertTrue(hmac.compare_digest(fields["sha256"], expected.hexdigest()))
        self.assertLess(abs(int(fields["t"]) - time.time()), 60)
        self.assertEqual(json.loads(body)["justification"], "please")

    def test_every_acknowledged_request_survives_a_kill_under_a_flood(self):
        import http.client
        import signal
        acknowledged = []
        lock = threading.Lock()
        stop = threading.Event()

        def flood(server, worker):
            host, port = "127.0.0.1", server.port
            for i in range(100000):
                if stop.is_set():
                    return
                reference = "K%d-%d" % (worker, i)
                try:
                    connection = http.client.HTTPConnection(host, port, timeout=10)
                    connection.request("POST", "/.blockpage/request", form(reference=reference), {
                        "Content-Type": "application/x-www-form-urlencoded", "Origin": server.url.rstrip("/"),
                        # A client of its own for each request (named by the trusted proxy), past the limit.
                        "X-Forwarded-For": "198.51.%d.%d" % (worker, i % 250)})
                    if connection.getresponse().status == 200:
                        with lock:
                            acknowledged.append(reference)
                    connection.close()
                except OSError:
                    return

        with Server("--quiet", "--requests-store", self.store, "--trusted-proxy", "127.0.0.1") as server:
            workers = [threading.Thread(target=flood, args=(server, w)) for w in range(8)]
            for worker in workers:
                worker.start()
            self.assertTrue(wait_until(lambda: len(acknowledged) >= 500, 60), len(acknowledged))
            server.signal(signal.SIGKILL)
            stop.set()
            for worker in workers:
                worker.join(30)
        stored = {r["reference"] for r in json.loads(subprocess.run(
            [TOOL, "requests", "list", "--store", self.store, "--state", "all", "--limit", "100000", "--json"],
            capture_output=True, check=True).stdout)}
        lost = [reference for reference in acknowledged if reference not in stored]
        self.assertEqual(lost, [], "%d of %d acknowledged requests lost" % (len(lost), len(acknowledged)))

    def test_bad_store_and_webhook_options_stop_the_start_with_one_line(self):
        rows = [
            (["--requests-store", "mysql://x/y"], 1),
            (["--requests-store", "sqlite:" + os.path.join(self.work, "missing", "r.db")], 1),
            (["--webhook-url", "http://127.0.0.1:9/"], 2),
            (["--requests-store", self.store, "--webhook-url", "http://127.0.0.1:9/"], 2),
            (["--requests-store", self.store, "--webhook-url", "ftp://x/", "--webhook-key", self.db], 2),
        ]
        for args, status in rows:
            with self.subTest(args=args):
                done = subprocess.run([TOOL, "serve", "--listen", "127.0.0.1:0", *args], capture_output=True,
                                      timeout=30, stdin=subprocess.DEVNULL)
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertEqual(done.stderr.count(b"\n"), 1, done.stderr)


class ApprovalsInPlace(unittest.TestCase):
    """What standing approvals open, from raw ICAP: a table of the approved address and host changed, another
    client, an ICAP client that is not trusted naming the approved one, an approval for everyone, a denied one. An
    approval opens exactly what it names: the address byte for byte, the host in any case (its port aside)."""

    SERVICE = "web-site-control?category=5:1"

    def approve(self, store, file, url, client, user, *decision):
        with sqlite3.connect(file) as db:
            cursor = db.execute("INSERT INTO access_requests (reference, url, referrer, client, user_name, created_at, "
                                "feature, categories, rule, list, justification) VALUES ('R1', ?, '', ?, ?, ?, "
                                "'web-site-control', '5:1', '', '', 'why')", (url, client, user, int(time.time())))
            request = cursor.lastrowid
        done = subprocess.run([TOOL, "requests", *decision[:1], str(request), "--store", store, *decision[1:]],
                              capture_output=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)

    def test_an_approval_opens_what_it_names_for_whom_it_names(self):
        from icap_test import Client as IcapClient, reqmod
        work = tempfile.mkdtemp(prefix="blockpage-approvals-")
        self.addCleanup(shutil.rmtree, work, True)
        file = os.path.join(work, "requests.db")
        store = "sqlite:" + file
        subprocess.run([TOOL, "requests", "list", "--store", store], capture_output=True, check=True)
        page = "http://u.blocked.test/path/page?x=1"
        self.approve(store, file, page, "10.0.0.5", "", "approve", "--scope", "url")
        self.approve(store, file, "http://h.blocked.test/", "10.0.0.5", "", "approve", "--scope", "host")
        self.approve(store, file, "http://e.blocked.test/", "10.0.0.5", "", "approve", "--for", "everyone")
        self.approve(store, file, "http://a.blocked.test/", "10.0.0.7", "alice", "approve")
        self.approve(store, file, "http://d.blocked.test/", "10.0.0.5", "", "approve")
        with sqlite3.connect(file) as db:
            denied = db.execute("SELECT id FROM access_requests WHERE url = 'http://d.blocked.test/'").fetchone()[0]
        done = subprocess.run([TOOL, "requests", "deny", str(denied), "--store", store], capture_output=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        client = "X-Client-IP: 10.0.0.5\r\n"
        # (what, ICAP peer, its fields, the address asked for, through)
        rows = [
            ("url scope: the address", "127.0.0.1", client, page, True),
            ("url scope: another query", "127.0.0.1", client, "http://u.blocked.test/path/page?x=2", False),
            ("url scope: a query longer", "127.0.0.1", client, page + "&y=2", False),
            ("url scope: no query", "127.0.0.1", client, "http://u.blocked.test/path/page", False),
            ("url scope: another page of the host", "127.0.0.1", client, "http://u.blocked.test/", False),
            ("url scope: a byte percent-encoded", "127.0.0.1", client, "http://u.blocked.test/path/p%61ge?x=1",
             False),
            ("url scope: the path through ..", "127.0.0.1", client, "http://u.blocked.test/path/../path/page?x=1",
             False),
            ("url scope: the host in capitals", "127.0.0.1", client, "http://U.BLOCKED.TEST/path/page?x=1", False),
            ("url scope: https", "127.0.0.1", client, "https://u.blocked.test/path/page?x=1", False),
            ("url scope: another client", "127.0.0.1", "X-Client-IP: 10.0.0.6\r\n", page, False),
            ("url scope: no client named", "127.0.0.1", "", page, False),
            ("url scope: an untrusted ICAP client naming the client", "127.0.0.2", client, page, False),
            ("host scope: another page", "127.0.0.1", client, "http://h.blocked.test/any?thing", True),
            ("host scope: the host in capitals with its trailing dot", "127.0.0.1", client,
             "http://H.Blocked.Test./", True),
            ("host scope: another port", "127.0.0.1", client, "http://h.blocked.test:8080/", True),
            ("host scope: a subdomain", "127.0.0.1", client, "http://www.h.blocked.test/", False),
            ("host scope: a longer name", "127.0.0.1", client, "http://h.blocked.test.evil/", False),
            ("host scope: a user part naming the host", "127.0.0.1", client, "http://h.blocked.test@x.blocked.test/",
             False),
            ("host scope: another client", "127.0.0.1", "X-Client-IP: 10.0.0.6\r\n", "http://h.blocked.test/",
             False),
            ("host scope: an untrusted ICAP client naming the client", "127.0.0.2", client, "http://h.blocked.test/",
             False),
            ("everyone: another client", "127.0.0.1", "X-Client-IP: 10.0.0.6\r\n", "http://e.blocked.test/", True),
            ("everyone: no client named", "127.0.0.1", "", "http://e.blocked.test/", True),
            ("the user: at another address", "127.0.0.1", "X-Client-IP: 10.0.0.9\r\nX-Client-Username: alice\r\n",
             "http://a.blocked.test/", True),
            ("the user: the address alone", "127.0.0.1", "X-Client-IP: 10.0.0.7\r\n", "http://a.blocked.test/", False),
            ("the user: another user at the address", "127.0.0.1",
             "X-Client-IP: 10.0.0.7\r\nX-Client-Username: bob\r\n", "http://a.blocked.test/", False),
            ("the user: named by an untrusted ICAP client", "127.0.0.2",
             "X-Client-IP: 10.0.0.7\r\nX-Client-Username: alice\r\n", "http://a.blocked.test/", False),
            ("denied", "127.0.0.1", client, "http://d.blocked.test/", False),
        ]
        # The approvals were asked from web site control's page: the host blocked as another feature stays blocked.
        features = [
            ("another feature: anti-malware", "anti-malware?detect-type=database", "http://h.blocked.test/", False),
            ("another feature: anti-phishing, for everyone", "anti-phishing", "http://e.blocked.test/", False),
            ("the feature, other categories", "web-site-control?category=7:1", "http://h.blocked.test/", True),
        ]
        rows = [(what, source, fields, url, through, self.SERVICE) for what, source, fields, url, through in rows]
        rows += [(what, "127.0.0.1", client, url, through, service) for what, service, url, through in features]
        with Server("--quiet", "--requests-store", store, "--trusted-proxy", "127.0.0.1",
                    icap=("127.0.0.1:0",)) as server:
            for what, source, fields, url, through, service in rows:
                with self.subTest(what):
                    host = urllib.parse.urlsplit(url).netloc.rpartition("@")[2]
                    head = ("GET %s HTTP/1.1\r\nHost: %s\r\n\r\n" % (url, host)).encode()
                    connection = IcapClient(server.icap_port, source)
                    try:
                        connection.send(reqmod(service, head, extra=fields))
                        status = connection.answer()[0]
                    finally:
                        connection.close()
                    self.assertEqual(status, 204 if through else 200)


class ChromiumThroughSquid(unittest.TestCase):
    """In place, as a user meets it: Chromium through Squid with ICAP to a local nginx site. The block page, its
    form filled in and sent under the blocked host, the answer with the reference; the administrator approves the
    request with blockpage requests approve; the site itself then loads for that client, and not for another."""

    def test_from_the_page_through_an_approval_to_the_site(self):
        from passes_test import Nginx, through
        from peer_harness import Squid
        work = tempfile.mkdtemp(prefix="blockpage-requests-chromium-")
        self.addCleanup(shutil.rmtree, work, ignore_errors=True)
        os.chmod(work, 0o755)  # Squid's and nginx's users reach their folders in it
        store = "sqlite:" + os.path.join(work, "requests.db")
        site = Nginx(os.path.join(work, "nginx"))
        self.addCleanup(site.stop)
        server = Server("--quiet", "--requests-store", store, "--trusted-proxy", "127.0.0.1", icap=("127.0.0.1:0",))
        self.addCleanup(server.stop)
        squid_work = os.path.join(work, "squid")
        os.makedirs(squid_work)
        squid = Squid(squid_work, f"""acl loopback src 127.0.0.0/8
acl blocked dstdomain .blocked.test
icap_enable on
icap_send_client_ip on
icap_service block reqmod_precache icap://127.0.0.1:{server.icap_port}/web-site-control?category=5:1 bypass=off
adaptation_access block allow blocked
adaptation_access block deny all
http_access allow loopback
cache_peer 127.0.0.1 parent {site.port} 0 no-query originserver name=site
cache_peer_access site allow all
never_direct allow all
""")
        self.addCleanup(squid.stop)
        url = "http://www.blocked.test/"
        check = os.environ["BLOCKPAGE_REQUEST_CHECK"]

        def chromium(**config):
            result = subprocess.run(["node", check, json.dumps(dict(proxy=squid.url(), url=url, **config))],
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300, check=False)
            return result.returncode, result.stdout.decode(errors="replace")

        status, output = chromium(justification="needed for the <b>chemistry</b> project")
        self.assertEqual(status, 0, output + "\n".join(server.err()[-5:]))
        reference = output.split("reference: ")[1].split()[0]
        [record] = json.loads(subprocess.run([TOOL, "requests", "list", "--store", store, "--json"],
                                             capture_output=True, check=True).stdout)
        self.assertEqual((record["url"], record["client"], record["reference"], record["justification"]),
                         (url, "127.0.0.1", reference, "needed for the <b>chemistry</b> project"))
        self.assertEqual(through(squid.url(), url, "127.0.0.1")[0], 403)
        done = subprocess.run([TOOL, "requests", "approve", str(record["id"]), "--store", store, "--for", "client",
                               "--scope", "host", "--days", "1"], capture_output=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(wait_until(lambda: through(squid.url(), url, "127.0.0.1")[0] == 200, 15))
        status, output = chromium(site=True)
        self.assertEqual(status, 0, output)
        self.assertEqual(through(squid.url(), url, "127.0.0.2")[0], 403)


if __name__ == "__main__":
    unittest.main(verbosity=2)

#!/usr/bin/env python3
"""Access requests through blockpage serve, from outside: the page's form, what a POST records and answers, the
refusals (another site, a form past its bounds, a client that sends too many), a store that is locked, a batch
that fails part-way, PostgreSQL stopped and started again under load, the signed webhook a receiver checks (and one
that is slow, down or failing), and the administrator's command over what the server recorded."""
import hashlib
import hmac
import html
import http.client
import http.server
import json
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request

from server_harness import TOOL, Server, curl, free_port, get, page_reference, scratch_folder, wait_until

HERE = os.path.dirname(os.path.abspath(__file__))
RECEIVER = os.path.join(HERE, "..", "..", "examples", "webhook", "receiver.py")
sys.path.insert(0, os.path.join(HERE, "requests"))
from postgresql_cluster import Cluster  # noqa: E402

BLOCKED = "http://casino.example/play"


def form(**fields):
    values = dict(url=BLOCKED, feature="web-site-control", categories="4:1", reference="R1AAA-BBBBB", lang="en",
                  justification="for a school report")
    values.update(fields)
    return urllib.parse.urlencode(values)


def post_from(server, client, **fields):
    """Posts the form as the trusted proxy would for client (so each client has a limit of its own): the status
    and the page answered."""
    connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=30)
    try:
        connection.request("POST", "/.blockpage/request", form(**fields), {
            "Content-Type": "application/x-www-form-urlencoded", "Origin": server.url.rstrip("/"),
            "X-Forwarded-For": client})
        answer = connection.getresponse()
        return answer.status, answer.read().decode()
    finally:
        connection.close()


def metric(server, sample):
    """The value of a sample ('name' or 'name{label="value"}') from the server's metrics listener."""
    with urllib.request.urlopen(server.metrics_url, timeout=10) as answer:
        text = answer.read().decode()
    match = re.search(r"(?m)^%s (\d+)$" % re.escape(sample), text)
    return int(match.group(1)) if match else None


class Receiver(http.server.BaseHTTPRequestHandler):
    """The administrator's webhook receiver: keeps each delivery's signature and body; answers each after delay
    seconds, the first failures of them with 500."""
    received = []
    delay = 0.0
    failures = 0

    def do_POST(self):  # noqa: N802 (the standard library's name)
        body = self.rfile.read(int(self.headers["Content-Length"]))
        Receiver.received.append((self.headers.get("X-Blockpage-Signature"), body))
        time.sleep(Receiver.delay)
        self.send_response(500 if len(Receiver.received) <= Receiver.failures else 204)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


def signed_by(secret, signature, body):
    """Whether signature is the webhook's signature of body with secret."""
    fields = dict(part.split("=", 1) for part in signature.split(","))
    expected = hmac.new(secret, ("%s.%s." % (fields["t"], fields["id"])).encode() + body, hashlib.sha256)
    return hmac.compare_digest(fields["sha256"], expected.hexdigest())


class AccessRequests(unittest.TestCase):
    def setUp(self):
        self.work = scratch_folder(self, "blockpage-requests-")
        self.db = os.path.join(self.work, "requests.db")
        self.store = "sqlite:" + self.db
        Receiver.received, Receiver.delay, Receiver.failures = [], 0.0, 0

    def receiver(self, port=0):
        """A webhook receiver on loopback (on port when given): its address."""
        receiver = http.server.ThreadingHTTPServer(("127.0.0.1", port), Receiver)
        threading.Thread(target=receiver.serve_forever, daemon=True).start()
        self.addCleanup(receiver.server_close)
        self.addCleanup(receiver.shutdown)
        return "http://127.0.0.1:%d/hook" % receiver.server_address[1]

    def webhook_key(self):
        """A key file for --webhook-key, and its secret."""
        key_file = os.path.join(self.work, "webhook.key")
        subprocess.run([TOOL, "pass-key", "create", "--out", key_file], check=True, capture_output=True)
        with open(key_file, encoding="ascii") as key:
            return key_file, bytes.fromhex(key.read().split()[2])

    def post(self, server, body, origin=None, *extra):
        origin = server.url.rstrip("/") if origin is None else origin
        headers = ["-H", "Expect:"]
        if not any(str(e).startswith("Content-Type:") for e in extra):
            headers += ["-H", "Content-Type: application/x-www-form-urlencoded"]
        if origin:
            headers += ["-H", "Origin: " + origin]
        return curl(server.url + ".blockpage/request", *headers, *extra, "--data-binary", body, method="POST")[-1]

    def listed(self):
        done = subprocess.run([TOOL, "requests", "list", "--store", self.store, "--state", "all", "--limit", "100000",
                               "--json"], capture_output=True, check=True)
        return json.loads(done.stdout)

    def test_the_form_records_the_pages_rule_list_and_reference(self):
        with Server("--quiet", "--requests-store", self.store) as server:
            page = get(server.url + "web-site-control?url=" + urllib.parse.quote(BLOCKED, safe="") +
                       "&rule=%3Cb%3Edomains%3C%2Fb%3E%20%26%20more&list=gambling&group=staff").text()
            fields = {name: html.unescape(value) for name, value in
                      re.findall(r'<input type="hidden" name="([a-z]+)" value="([^"]*)">', page)}
            self.assertEqual((fields["rule"], fields["list"]), ("<b>domains</b> & more", "gambling"))
            self.assertEqual(fields["reference"], page_reference(page))
            fields["justification"] = "for a school report"
            reply = self.post(server, urllib.parse.urlencode(fields))
            self.assertEqual(reply.status, 200, reply.text())
        (record,) = self.listed()
        self.assertEqual((record["rule"], record["list"], record["reference"]),
                         ("<b>domains</b> & more", "gambling", page_reference(page)))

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

    def test_the_referrer_of_the_blocked_request_is_recorded(self):
        """The page's form carries the Referer of the request the page answered (over HTTP and in place over
        ICAP), and the request records it as given; one past the bound is left off rather than refusing the form."""
        import html as markup
        from icap_test import Client as IcapClient, reqmod
        referrer = "http://search.example/?q=casino&x=<b>\"'"

        def fields(page):
            return {name: markup.unescape(value) for name, value in
                    re.findall(r'<input type="hidden" name="([a-z]+)" value="([^"]*)">', page)}

        with Server("--quiet", "--requests-store", self.store, "--trusted-proxy", "127.0.0.1",
                    icap=("127.0.0.1:0",)) as server:
            page = get(server.url + "web-site-control?url=" + urllib.parse.quote(BLOCKED), "-H",
                       "Referer: " + referrer).text()
            sent = fields(page)
            self.assertEqual(sent["referrer"], referrer)
            self.assertEqual(self.post(server, urllib.parse.urlencode(dict(sent, justification="a"))).status, 200)
            long = get(server.url + "web-site-control?url=" + urllib.parse.quote(BLOCKED), "-H",
                       "Referer: http://search.example/?q=" + "x" * 5000).text()
            self.assertNotIn("referrer", fields(long))
            self.assertEqual(self.post(server, urllib.parse.urlencode(dict(fields(long), justification="b"))).status,
                             200)
            connection = IcapClient(server.icap_port)
            try:
                connection.send(reqmod("web-site-control", ("GET %s HTTP/1.1\r\nHost: casino.example\r\nReferer: %s"
                                                            "\r\n\r\n" % (BLOCKED, referrer)).encode(),
                                       extra="X-Client-IP: 10.0.0.5\r\n"))
                in_place = fields(connection.answer()[3].decode())
            finally:
                connection.close()
            self.assertEqual(in_place["referrer"], referrer)
            self.assertEqual({r["justification"]: r["referrer"] for r in self.listed()}, {"a": referrer, "b": ""})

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

    def test_a_batch_that_fails_part_way_acknowledges_none_of_it_and_the_next_is_recorded(self):
        results = {}

        def send(reference, justification="for a school report"):
            client = "198.51.100.%d" % (len(results) + 1)
            results[reference] = None
            results[reference] = post_from(server, client, reference=reference, justification=justification)

        def send_all(references, justification="for a school report"):
            threads = [threading.Thread(target=send, args=(reference, justification)) for reference in references]
            for thread in threads:
                thread.start()
            return threads

        with Server("--quiet", "--requests-store", self.store, "--trusted-proxy", "127.0.0.1", "--metrics-listen",
                    "127.0.0.1:0") as server:
            # A row the store refuses (as a full disk or a constraint would), at a place in the batch of our choosing.
            admin = sqlite3.connect(self.db, isolation_level=None)
            admin.execute("CREATE TRIGGER refuse_marked BEFORE INSERT ON access_requests WHEN NEW.justification = "
                          "'refused' BEGIN SELECT RAISE(ABORT, 'refused by the test'); END")
            # While another writer holds the lock, the desk's writer waits with the first request, and the rest
            # queue behind it: then the marked one, in the second batch with the others.
            admin.execute("BEGIN IMMEDIATE")
            threads = send_all(["FIRST"])
            self.assertTrue(wait_until(lambda: metric(server, "blockpage_access_requests_writing") == 1, 3))
            threads += send_all(["Q%d" % i for i in range(5)])
            self.assertTrue(wait_until(lambda: metric(server, "blockpage_access_requests_queued") == 5, 3))
            threads += send_all(["MARKED"], "refused")
            self.assertTrue(wait_until(lambda: metric(server, "blockpage_access_requests_queued") == 6, 3))
            admin.execute("ROLLBACK")
            for thread in threads:
                thread.join(30)
            statuses = {reference: answer[0] for reference, answer in results.items()}
            self.assertEqual(statuses, dict(FIRST=200, MARKED=503, **{"Q%d" % i: 503 for i in range(5)}))
            refused = {reference for reference, status in statuses.items() if status == 503}
            self.assertTrue(all("could not be recorded" in results[r][1] for r in refused))
            stored = {r["reference"] for r in self.listed()}
            self.assertEqual(stored, {"FIRST"}, "acknowledged exactly what is stored")
            self.assertTrue(any("cannot record 6 at once" in line and "refused by the test" in line
                                for line in server.err()), server.err())
            # The next batch is recorded.
            admin.execute("DROP TRIGGER refuse_marked")
            admin.close()
            results.clear()
            for thread in send_all(["N%d" % i for i in range(3)]):
                thread.join(30)
            self.assertEqual({answer[0] for answer in results.values()}, {200})
            self.assertEqual({r["reference"] for r in self.listed()}, stored | set(results))

    def test_postgresql_stopped_and_started_under_load_loses_nothing_acknowledged(self):
        answers = []  # (reference, status, phase)
        phase = ["up"]
        stop = threading.Event()

        def flood(worker):
            for i in range(1000000):
                if stop.is_set():
                    return
                reference = "P%d-%d" % (worker, i)
                try:
                    status, text = post_from(server, "198.51.%d.%d" % (worker, i % 250), reference=reference)
                except OSError as error:
                    status, text = 0, str(error)
                if status == 503:
                    self.assertIn("could not be recorded", text)
                answers.append((reference, status, phase[0]))
                if status != 200:
                    time.sleep(0.01)

        def count(status, when):
            return sum(1 for _, s, p in answers if s == status and p == when)

        with Cluster() as cluster:
            with Server("--quiet", "--requests-store", cluster.uri, "--trusted-proxy", "127.0.0.1") as server:
                workers = [threading.Thread(target=flood, args=(w,)) for w in range(4)]
                for worker in workers:
                    worker.start()
                try:
                    self.assertTrue(wait_until(lambda: count(200, "up") >= 50, 30))
                    cluster.pg_ctl("-m", "fast", "-w", "stop")
                    phase[0] = "down"
                    self.assertTrue(wait_until(lambda: count(503, "down") >= 20, 30), server.err()[-3:])
                    # Pages go on being served while the store is gone.
                    self.assertEqual(get(server.url + "web-site-control?url=" + BLOCKED).status, 403)
                    cluster.pg_ctl("-l", cluster.log, "-w", "-t", "60", "start")
                    phase[0] = "again"
                    self.assertTrue(wait_until(lambda: count(200, "again") >= 50, 60), server.err()[-3:])
                    self.assertIsNone(server.process.poll())
                finally:
                    stop.set()
                    for worker in workers:
                        worker.join(60)
            self.assertEqual({status for _, status, _ in answers}, {200, 503})
            self.assertTrue(any("access requests: cannot record" in line for line in server.err()), server.err())
            done = subprocess.run([TOOL, "requests", "list", "--store", cluster.uri, "--state", "all", "--limit",
                                   "100000", "--json"], capture_output=True, check=True)
            stored = {r["reference"] for r in json.loads(done.stdout)}
        acknowledged = [reference for reference, status, _ in answers if status == 200]
        lost = [reference for reference in acknowledged if reference not in stored]
        self.assertEqual(lost, [], "%d of %d acknowledged requests lost" % (len(lost), len(acknowledged)))

    def test_the_webhook_sends_each_request_signed(self):
        key_file, secret = self.webhook_key()
        url = self.receiver()
        with Server("--quiet", "--requests-store", self.store, "--webhook-url", url, "--webhook-key",
                    key_file) as server:
            self.assertEqual(self.post(server, form(justification="please")).status, 200)
            self.assertTrue(wait_until(lambda: Receiver.received, 10))
        signature, body = Receiver.received[0]
        self.assertTrue(signed_by(secret, signature, body))
        fields = dict(part.split("=", 1) for part in signature.split(","))
        self.assertLess(abs(int(fields["t"]) - time.time()), 60)
        self.assertEqual(json.loads(body)["justification"], "please")

    def test_the_example_receiver_keeps_each_delivery_once_and_refuses_forgeries(self):
        key_file, secret = self.webhook_key()
        out = os.path.join(self.work, "requests.jsonl")
        port = free_port()
        receiver = subprocess.Popen([sys.executable, RECEIVER, "--key", key_file, "--listen", "127.0.0.1:%d" % port,
                                     "--out", out], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.addCleanup(receiver.wait, 10)
        self.addCleanup(receiver.kill)
        self.assertIn(b"receiving on", receiver.stdout.readline())
        url = "http://127.0.0.1:%d/" % port
        kept = lambda: open(out).read().splitlines() if os.path.exists(out) else []  # noqa: E731
        with Server("--quiet", "--requests-store", self.store, "--webhook-url", url, "--webhook-key",
                    key_file) as server:
            self.assertEqual(self.post(server, form(justification="from the <page>")).status, 200)
            self.assertTrue(wait_until(lambda: kept(), 10))
        [first] = kept()
        self.assertEqual(json.loads(first)["justification"], "from the <page>")

        def deliver(body, signature):
            request = urllib.request.Request(url, data=body, method="POST", headers=(
                {"X-Blockpage-Signature": signature} if signature is not None else {}))
            try:
                with urllib.request.urlopen(request, timeout=10) as answer:
                    return answer.status
            except urllib.error.HTTPError as error:
                return error.code

        def signature(key, t, delivery, body):
            mac = hmac.new(key, ("%d.%s." % (t, delivery)).encode() + body, hashlib.sha256).hexdigest()
            return "t=%d,id=%s,sha256=%s" % (t, delivery, mac)

        body, now = b'{"id":7,"reference":"R7"}', int(time.time())
        rows = [
            ("a fresh delivery", body, signature(secret, now, "a" * 32, body), 200, 2),
            ("the same again (a replay or a retry)", body, signature(secret, now + 1, "a" * 32, body), 200, 2),
            ("another key", body, signature(b"k" * 32, now, "b" * 32, body), 401, 2),
            ("another body", b'{"id":8}', signature(secret, now, "c" * 32, body), 401, 2),
            ("signed ten minutes ago", body, signature(secret, now - 600, "d" * 32, body), 401, 2),
            ("no signature", body, None, 401, 2),
            ("a signature with no MAC", body, "t=%d,id=%s" % (now, "e" * 32), 401, 2),
        ]
        for what, sent, signed, status, count in rows:
            with self.subTest(what):
                self.assertEqual(deliver(sent, signed), status)
                self.assertEqual(len(kept()), count)

    def test_a_slow_receiver_delays_neither_pages_nor_answers_and_its_deliveries_wait_in_the_queue(self):
        key_file, secret = self.webhook_key()
        Receiver.delay = 4.0
        with Server("--quiet", "--requests-store", self.store, "--webhook-url", self.receiver(), "--webhook-key",
                    key_file, "--trusted-proxy", "127.0.0.1", "--metrics-listen", "127.0.0.1:0") as server:
            for i in range(3):
                started = time.monotonic()
                self.assertEqual(post_from(server, "198.51.100.%d" % i, reference="S%d" % i)[0], 200)
                page = get(server.url + "web-site-control?url=" + BLOCKED)
                # Each well within the receiver's delay, which is not waited for.
                self.assertLess(time.monotonic() - started, Receiver.delay / 2)
                self.assertEqual(page.status, 403)
            # One in flight, the others waiting their turn.
            self.assertGreaterEqual(metric(server, "blockpage_webhook_queued"), 1)
            self.assertTrue(wait_until(lambda: metric(server, 'blockpage_webhook_deliveries_total{result="delivered"}')
                                       == 3, 30), server.err())
            self.assertEqual(metric(server, "blockpage_webhook_queued"), 0)
            self.assertEqual(metric(server, 'blockpage_webhook_deliveries_total{result="retried"}'), 0)
        self.assertEqual([json.loads(body)["reference"] for _, body in Receiver.received], ["S0", "S1", "S2"])
        self.assertTrue(all(signed_by(secret, signature, body) for signature, body in Receiver.received))

    def test_a_receiver_that_never_catches_up_holds_the_queue_at_its_bound_and_requests_are_still_recorded(self):
        key_file, _ = self.webhook_key()
        Receiver.delay = 4.0
        sent, answered = 1010, []

        def flood(worker):
            for i in range(worker, sent, 8):
                answered.append(post_from(server, "198.51.%d.%d" % (i // 250, i % 250), reference="B%d" % i)[0])

        with Server("--quiet", "--requests-store", self.store, "--webhook-url", self.receiver(), "--webhook-key",
                    key_file, "--trusted-proxy", "127.0.0.1", "--metrics-listen", "127.0.0.1:0") as server:
            workers = [threading.Thread(target=flood, args=(w,)) for w in range(8)]
            for worker in workers:
                worker.start()
            for worker in workers:
                worker.join(120)
            self.assertEqual(answered, [200] * sent)
            # At most 1,000 wait; one or two are in flight or delivered; the rest were refused, and said once.
            queued = metric(server, "blockpage_webhook_queued")
            refused = metric(server, 'blockpage_webhook_deliveries_total{result="refused"}')
            self.assertEqual(queued, 1000)
            self.assertGreaterEqual(refused, sent - 1000 - 3)
            self.assertLessEqual(refused, sent - 1000)
            self.assertTrue(wait_until(lambda: any("webhook: its queue is full" in line for line in server.err()), 5))
            self.assertEqual(sum("webhook: its queue is full" in line for line in server.err()), 1, server.err())
            self.assertEqual(len(self.listed()), sent)

    def test_a_receiver_that_fails_or_is_down_gets_the_delivery_again_with_its_id(self):
        key_file, secret = self.webhook_key()
        rows = [("answers 500 twice", 2, False), ("down, then up", 0, True)]
        for what, failures, down in rows:
            with self.subTest(what):
                Receiver.received, Receiver.failures = [], failures
                port = free_port()
                if not down:
                    self.receiver(port)
                with Server("--quiet", "--requests-store", self.store, "--webhook-url",
                            "http://127.0.0.1:%d/hook" % port, "--webhook-key", key_file, "--trusted-proxy",
                            "127.0.0.1", "--metrics-listen", "127.0.0.1:0") as server:
                    self.assertEqual(post_from(server, "198.51.100.9", reference="F" + what[:4])[0], 200)
                    retried = 'blockpage_webhook_deliveries_total{result="retried"}'
                    if down:
                        self.assertTrue(wait_until(lambda: metric(server, retried) >= 1, 10), server.err())
                        self.receiver(port)
                    self.assertTrue(wait_until(
                        lambda: metric(server, 'blockpage_webhook_deliveries_total{result="delivered"}') == 1, 30),
                        server.err())
                    if not down:
                        self.assertEqual(metric(server, retried), failures)
                    self.assertGreaterEqual(metric(server, retried), 1)
                    self.assertTrue(any("webhook: " in line and "trying again" in line for line in server.err()))
                # Every attempt the receiver saw is the one delivery, signed, under one id.
                self.assertEqual(len(Receiver.received), failures + 1)
                ids = {dict(part.split("=", 1) for part in signature.split(","))["id"]
                       for signature, _ in Receiver.received}
                self.assertEqual(len(ids), 1)
                self.assertTrue(all(signed_by(secret, signature, body) for signature, body in Receiver.received))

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


class VerdictFields(unittest.TestCase):
    """The verdict a request records (feature, categories, rule, list, reference) is the page's, not whatever the
    browser posts: in place over ICAP the feature and categories are the ICAP service address's; elsewhere the page
    seals its fields and an edited one is recorded as the user's claim (verdict_from "form"). A page sealed with
    the pass key is taken by every instance with it; without one, each instance seals with a key of its own."""

    SERVICE = "web-site-control?category=5:1"

    def setUp(self):
        self.work = scratch_folder(self, "blockpage-request-verdict-")
        self.store = "sqlite:" + os.path.join(self.work, "requests.db")

    @staticmethod
    def fields(page):
        import html as markup
        return {name: markup.unescape(value) for name, value in
                re.findall(r'<input type="hidden" name="([a-z]+)" value="([^"]*)">', page)}

    def recorded(self):
        done = subprocess.run([TOOL, "requests", "list", "--store", self.store, "--state", "all", "--json"],
                              capture_output=True, check=True)
        return {r["justification"]: r for r in json.loads(done.stdout)}

    def post(self, server, sent, justification, client="10.0.0.1"):
        """Posts the form as the trusted proxy would for client (each client has a rate limit of its own)."""
        body = urllib.parse.urlencode(dict(sent, justification=justification))
        status = curl(server.url + ".blockpage/request", "-H", "Expect:", "-H", "Origin: " + server.url.rstrip("/"),
                      "-H", "X-Forwarded-For: " + client, "--data-binary", body, method="POST")[-1].status
        self.assertEqual(status, 200, justification)

    EDITS = [
        # (what, the field edited, its new value)
        ("as the page gave it", None, None),
        ("an edited feature", "feature", "anti-malware"),
        ("edited categories", "categories", "9:1"),
        ("an edited reference", "reference", "RFAKE-00000"),
        ("an edited rule", "rule", "allow-all"),
        ("a seal of another form", "seal", "AAAAAAAAAAAAAAAAAAAAAA"),
    ]

    def test_a_redirect_set_ups_form_is_the_pages_where_its_seal_checks(self):
        options = ("--quiet", "--requests-store", self.store, "--trusted-proxy", "127.0.0.1")
        with Server(*options) as server, Server(*options) as other:
            page = get(server.url + "web-site-control?category=5:1&rule=r1&url=" + urllib.parse.quote(BLOCKED)).text()
            shown = self.fields(page)
            self.assertIn("seal", shown)
            for row, (what, name, value) in enumerate(self.EDITS):
                self.post(server, dict(shown, **({name: value} if name else {})), what, "10.0.0.%d" % row)
            # The same page posted to another instance, which has a key of its own.
            self.post(other, shown, "another instance")
        records = self.recorded()
        for what, name, value in self.EDITS:
            with self.subTest(what):
                record = records[what]
                self.assertEqual(record["verdict_from"], "form" if name else "page")
                if name and name != "seal":
                    self.assertEqual(record[name], value)
                self.assertEqual(record["feature"] if name != "feature" else "web-site-control", "web-site-control")
        self.assertEqual(records["another instance"]["verdict_from"], "form")

    def test_instances_with_one_pass_key_take_each_others_pages(self):
        key = os.path.join(self.work, "pass.key")
        subprocess.run([TOOL, "pass-key", "create", "--out", key], check=True, capture_output=True)
        options = ("--quiet", "--requests-store", self.store, "--warn", "web-site-control:5", "--pass-key", key,
                   "--trusted-proxy", "127.0.0.1")
        with Server(*options) as server:
            shown = self.fields(get(server.url + "web-site-control?category=5:1&url=" +
                                    urllib.parse.quote(BLOCKED)).text())
        with Server(*options) as other:
            self.post(other, shown, "after a restart")
            self.post(other, dict(shown, feature="anti-malware"), "edited")
        records = self.recorded()
        self.assertEqual((records["after a restart"]["verdict_from"], records["edited"]["verdict_from"]),
                         ("page", "form"))

    def test_in_place_the_feature_and_categories_are_the_icap_services(self):
        from icap_test import Client as IcapClient, reqmod
        url = "http://casino.example/play"
        with Server("--quiet", "--requests-store", self.store, "--trusted-proxy", "127.0.0.1",
                    icap=("127.0.0.1:0",)) as server:

            def icap(head, body=None, client="10.0.0.5"):
                connection = IcapClient(server.icap_port)
                try:
                    connection.send(reqmod(self.SERVICE, head, body, extra="X-Client-IP: %s\r\n" % client))
                    answer = connection.answer()
                    if answer[0] == 100:
                        answer = connection.answer()
                    return answer
                finally:
                    connection.close()

            page = icap(("GET %s HTTP/1.1\r\nHost: casino.example\r\n\r\n" % url).encode())[3].decode()
            shown = self.fields(page)
            self.assertEqual((shown["feature"], shown["categories"]), ("web-site-control", "5:1"))
            for row, (what, name, value) in enumerate(self.EDITS):
                body = urllib.parse.urlencode(dict(shown, justification=what, **({name: value} if name else {})))
                head = ("POST %s/.blockpage/request HTTP/1.1\r\nHost: casino.example\r\nOrigin: "
                        "http://casino.example\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                        "Content-Length: %d\r\n\r\n" % ("http://casino.example", len(body))).encode()
                answer = icap(head, b"%x\r\n%s\r\n0\r\n\r\n" % (len(body), body.encode()), "10.0.1.%d" % row)
                self.assertIn(" 200 ", answer[2].split("\r\n")[0], what)
        records = self.recorded()
        expected = {None: "icap", "feature": "icap", "categories": "icap"}
        for what, name, value in self.EDITS:
            with self.subTest(what):
                record = records[what]
                # The feature and categories are the service's whatever was posted; the rest is sealed.
                self.assertEqual((record["feature"], record["categories"]), ("web-site-control", "5:1"))
                self.assertEqual(record["verdict_from"], expected.get(name, "icap+form"))
                if name in ("reference", "rule"):
                    self.assertEqual(record[name], value)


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
        # Through Squid's ICAP service: the verdict is the service address's, the rest the page's own.
        self.assertEqual((record["feature"], record["categories"], record["verdict_from"]),
                         ("web-site-control", "5:1", "icap"))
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

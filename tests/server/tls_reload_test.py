#!/usr/bin/env python3
"""Certificates read again on SIGHUP, as nginx and haproxy do, seen from outside with openssl s_client: a renewed
--cert/--key pair is served after the signal; a broken pair (a key that is not the certificate's, a file cut
short) keeps the running one, with one line saying why; a new CA's leaves and /blockpage-ca.crt after the signal.
The metrics follow: the certificates' expiry times (kind="ca", kind="served"), and clients that refuse the
certificate (curl without the CA) counted as result="untrusted".

Environment: BLOCKPAGE_TOOL, BLOCKPAGE_SAMPLES (see server_harness.py).
"""
import calendar
import json
import os
import re
import shutil
import signal
import subprocess
import time
import unittest
import urllib.request

from server_harness import TOOL, Server, curl, scratch_folder, wait_until


def run(*command, **options):
    return subprocess.run(list(command), stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False, **options)


def served_fingerprint(port, server_name="reload.test"):
    """The SHA-256 fingerprint of the certificate openssl s_client gets (X25519 named: this OpenSSL puts P-384
    first), or None when the handshake fails."""
    hello = run("openssl", "s_client", "-connect", "127.0.0.1:%d" % port, "-servername", server_name,
                "-groups", "X25519", input=b"", timeout=30)
    pem = re.search(rb"-----BEGIN CERTIFICATE-----.*?-----END CERTIFICATE-----", hello.stdout, re.S)
    if not pem:
        return None
    return fingerprint_of(pem.group(0))


def fingerprint_of(pem):
    out = run("openssl", "x509", "-noout", "-fingerprint", "-sha256", input=pem).stdout.decode()
    return out.strip().split("=", 1)[1]


def file_fingerprint(path):
    with open(path, "rb") as f:
        return fingerprint_of(f.read())


def make_pair(folder, name, days, subject="/CN=reload.test"):
    """A self-signed P-256 certificate and its key (0600), valid for days."""
    cert, key = os.path.join(folder, name + ".crt"), os.path.join(folder, name + ".key")
    made = run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
               "-days", str(days), "-subj", subject, "-addext", "subjectAltName=DNS:reload.test",
               "-keyout", key, "-out", cert)
    assert made.returncode == 0, made.stdout
    os.chmod(key, 0o600)
    return cert, key


def not_after(path):
    text = run("openssl", "x509", "-noout", "-enddate", "-in", path).stdout.decode().strip()
    return calendar.timegm(time.strptime(text.split("=", 1)[1], "%b %d %H:%M:%S %Y GMT"))


def metric(url, name, labels):
    with urllib.request.urlopen(url, timeout=10) as reply:
        text = reply.read().decode()
    match = re.search(r"^%s\{%s\} (\S+)$" % (re.escape(name), re.escape(labels)), text, re.M)
    return float(match.group(1)) if match else None


def install(source, target):
    """Puts source in place of target as a renewal does: a new file renamed over the old."""
    shutil.copyfile(source, target + ".new")
    os.chmod(target + ".new", 0o600)
    os.replace(target + ".new", target)


class ReloadTest(unittest.TestCase):
    def setUp(self):
        self.work = scratch_folder(self, "blockpage-tls-reload-")

    def tls_port(self, server):
        return int(server.tls_urls[0].rsplit(":", 1)[1].rstrip("/"))

    def test_a_renewed_pair_is_served_after_sighup_and_a_broken_one_keeps_the_old(self):
        old_cert, old_key = make_pair(self.work, "old", 10)
        new_cert, new_key = make_pair(self.work, "new", 90)
        other_cert, other_key = make_pair(self.work, "other", 30)
        cert, key = os.path.join(self.work, "server.crt"), os.path.join(self.work, "server.key")
        install(old_cert, cert)
        install(old_key, key)
        with Server("--cert", cert, "--key", key, "--metrics-listen", "127.0.0.1:0", listen=(),
                    tls_listen=("127.0.0.1:0",)) as server:
            port = self.tls_port(server)
            self.assertEqual(served_fingerprint(port), file_fingerprint(old_cert))
            self.assertEqual(metric(server.metrics_url, "blockpage_certificate_expiry_timestamp_seconds",
                                    'kind="served"'), not_after(old_cert))

            # Renewed: the new pair after the signal, for a client that names the host and for one that does not.
            install(new_cert, cert)
            install(new_key, key)
            self.assertEqual(served_fingerprint(port), file_fingerprint(old_cert))  # nothing read before SIGHUP
            server.signal(signal.SIGHUP)
            self.assertTrue(wait_until(lambda: served_fingerprint(port) == file_fingerprint(new_cert), 10),
                            server.err())
            self.assertEqual(served_fingerprint(port, "127.0.0.1"), file_fingerprint(new_cert))
            self.assertEqual(metric(server.metrics_url, "blockpage_certificate_expiry_timestamp_seconds",
                                    'kind="served"'), not_after(new_cert))

            # Broken pairs: each keeps the running certificate, with one line naming the file.
            with open(other_cert, "rb") as f:
                truncated = f.read()[:200]
            rows = (
                # what is put in place (certificate, key), what the line says
                ((other_cert, new_key), "is not the key of the certificate"),
                ((None, None), "--cert"),  # the certificate file cut short
                ((other_cert, os.path.join(self.work, "missing.key")), "--key"),
            )
            for (row_cert, row_key), said in rows:
                with self.subTest(said=said):
                    if row_cert:
                        install(row_cert, cert)
                    else:
                        with open(cert, "wb") as f:
                            f.write(truncated)
                    if row_key and os.path.exists(row_key):
                        install(row_key, key)
                    elif row_key:
                        os.remove(key)
                    before = len(server.err())
                    server.signal(signal.SIGHUP)
                    self.assertTrue(wait_until(lambda: len(server.err()) > before, 10), server.err())
                    time.sleep(0.5)
                    lines = server.err()[before:]
                    self.assertEqual(len(lines), 1, lines)
                    self.assertIn(said, lines[0])
                    self.assertIn("the running certificate stays", lines[0])
                    self.assertEqual(served_fingerprint(port), file_fingerprint(new_cert))
                    reply = curl("https://reload.test:%d/healthz" % port, "--resolve", "reload.test:%d:127.0.0.1" % port,
                                 "--cacert", new_cert)[0]
                    self.assertEqual(reply.status, 200)
                    install(new_cert, cert)
                    install(new_key, key)
            self.assertEqual(server.stop(), 0, server.err())

    def test_a_new_ca_mints_after_sighup_and_refusing_clients_are_untrusted(self):
        old_ca, new_ca = os.path.join(self.work, "old-ca"), os.path.join(self.work, "new-ca")
        for folder in (old_ca, new_ca):
            made = run(TOOL, "ca", "create", "--out", folder)
            self.assertEqual(made.returncode, 0, made.stdout)
        ca, ca_key = os.path.join(self.work, "ca.crt"), os.path.join(self.work, "ca.key")
        install(os.path.join(old_ca, "ca.crt"), ca)
        install(os.path.join(old_ca, "ca.key"), ca_key)
        with Server("--ca-cert", ca, "--ca-key", ca_key, "--metrics-listen", "127.0.0.1:0", listen=(),
                    tls_listen=("127.0.0.1:0",)) as server:
            port = self.tls_port(server)
            url = "https://blocked.test:%d/blockpage-ca.crt" % port
            resolve = ("--resolve", "blocked.test:%d:127.0.0.1" % port)
            self.assertEqual(curl(url, *resolve, "--cacert", ca)[0].status, 200)
            self.assertEqual(metric(server.metrics_url, "blockpage_certificate_expiry_timestamp_seconds",
                                    'kind="ca"'), not_after(ca))
            # curl without the CA refuses the certificate (alert unknown_ca): counted untrusted, not failed.
            self.assertEqual(run("curl", "-s", "-o", "/dev/null", url, *resolve).returncode, 60)
            self.assertTrue(wait_until(lambda: metric(server.metrics_url, "blockpage_tls_handshakes_total",
                                                      'result="untrusted"') == 1, 10))
            # openssl s_client with the CA and another host name to check refuses it too (alert bad_certificate).
            refused = run("openssl", "s_client", "-connect", "127.0.0.1:%d" % port, "-servername", "blocked.test",
                          "-groups", "X25519", "-CAfile", ca, "-verify_hostname", "other.test", "-verify_return_error",
                          input=b"", timeout=30)
            self.assertIn(b"hostname mismatch", refused.stdout)
            self.assertTrue(wait_until(lambda: metric(server.metrics_url, "blockpage_tls_handshakes_total",
                                                      'result="untrusted"') == 2, 10))
            self.assertEqual(metric(server.metrics_url, "blockpage_tls_handshakes_total", 'result="failed"'), 0)
            # The error log's writer thread may write the second line after the count has moved.
            said = lambda: [line for line in server.err() if "refused the certificate" in line]  # noqa: E731
            self.assertTrue(wait_until(lambda: len(said()) >= 2, 10), server.err())
            self.assertEqual(len(said()), 2, server.err())

            install(os.path.join(new_ca, "ca.crt"), ca)
            install(os.path.join(new_ca, "ca.key"), ca_key)
            server.signal(signal.SIGHUP)
            new_ca_cert = os.path.join(new_ca, "ca.crt")
            self.assertTrue(wait_until(lambda: run("curl", "-s", "-o", "/dev/null", url, *resolve, "--cacert",
                                                   new_ca_cert).returncode == 0, 10), server.err())
            # The CA served for installing is the new one, and the old CA's clients refuse the new leaves.
            served = curl(url, *resolve, "--cacert", new_ca_cert)[0].body
            der = run("openssl", "x509", "-in", new_ca_cert, "-outform", "der").stdout
            self.assertEqual(served, der)
            self.assertEqual(run("curl", "-s", "-o", "/dev/null", url, *resolve, "--cacert",
                                 os.path.join(old_ca, "ca.crt")).returncode, 60)
            self.assertEqual(metric(server.metrics_url, "blockpage_certificate_expiry_timestamp_seconds",
                                    'kind="ca"'), not_after(new_ca_cert))
            self.assertTrue(wait_until(lambda: metric(server.metrics_url, "blockpage_tls_handshakes_total",
                                                      'result="untrusted"') == 3, 10))
            self.assertEqual(server.stop(), 0, server.err())

    def test_the_log_names_the_server_name_of_a_request_without_host(self):
        made = run(TOOL, "ca", "create", "--out", self.work)
        self.assertEqual(made.returncode, 0, made.stdout)
        with Server("--ca-cert", os.path.join(self.work, "ca.crt"), "--ca-key", os.path.join(self.work, "ca.key"),
                    "--log-format", "json", "--sinkhole", "web-site-control", listen=(),
                    tls_listen=("127.0.0.1:0",)) as server:
            port = self.tls_port(server)
            for request in (b"GET /a HTTP/1.0\r\n\r\n", b"GET /b HTTP/1.0\r\nHost: named.test\r\n\r\n"):
                reply = run("openssl", "s_client", "-connect", "127.0.0.1:%d" % port, "-servername", "sni.test",
                            "-groups", "X25519", "-quiet", input=request, timeout=30)
                self.assertIn(b"HTTP/1.0 ", reply.stdout)
            self.assertTrue(wait_until(lambda: len(server.log()) == 2, 10), server.log())
            records = sorted((json.loads(line) for line in server.log()), key=lambda r: r["target"])
            self.assertEqual([(r["target"], r["host"]) for r in records], [("/a", "sni.test"), ("/b", "named.test")])
            self.assertEqual(server.stop(), 0, server.err())


if __name__ == "__main__":
    unittest.main(verbosity=2)

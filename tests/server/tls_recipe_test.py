"""blockpage serve over HTTPS with real peers: `blockpage ca create`, a DNS sinkhole whose certificates are minted
from that CA (curl, Python's ssl, openssl s_client and headless Chromium with the CA in a fresh NSS database made
by certutil), and a Squid with SSL bumping and a CA of its own whose deny_info sends curl and Chromium to the block
page over HTTPS (served with --cert/--key).

Environment as for server_harness, plus BLOCKPAGE_TLS_BROWSER_CHECK (tests/browser/tls_check.mjs).
"""
import json
import os
import re
import shutil
import socket
import ssl
import subprocess
import tempfile
import unittest

from peer_harness import Squid, serve_site
from server_harness import TOOL, Server, curl, verdict_text, wait_until

BROWSER_CHECK = os.environ["BLOCKPAGE_TLS_BROWSER_CHECK"]
# Markup, quotes and percent-escapes in the blocked address.
BLOCKED_PATH = "/login?next=%3Cscript%3Ealert(1)%3C/script%3E&q=%22x%22&r='y'&e=&amp;&t=%URLTOREPORT%"
DENIED = "https://www.denied.test/login?next=<script>alert(1)</script>&q=\"x\"&r='y'&e=&amp;&p=%3Cb%3E"


def run(*command, **options):
    return subprocess.run(list(command), stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False, **options)


def peer_certificate(port, server_name=None, cafile=None):
    """The DER certificate the server gives for the name (None: no SNI), checked against cafile when given."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    if cafile:
        context.load_verify_locations(cafile)
        context.check_hostname = server_name is not None
    else:
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
    with socket.create_connection(("127.0.0.1", port), timeout=10) as raw:
        with context.wrap_socket(raw, server_hostname=server_name) as tls:
            return tls.getpeercert(binary_form=True), tls.selected_alpn_protocol(), tls.version()


def alt_names(der):
    text = run("openssl", "x509", "-inform", "der", "-noout", "-ext", "subjectAltName", input=der).stdout.decode()
    return re.findall(r"(?:DNS|IP Address):[^,\s]+", text)


def make_nss_database(home, *certificates):
    """A fresh NSS database in HOME/.pki/nssdb (where Chromium looks) trusting the CA certificates for TLS."""
    database = os.path.join(home, ".pki", "nssdb")
    os.makedirs(database)
    made = run("certutil", "-d", "sql:" + database, "-N", "--empty-password")
    if made.returncode != 0:
        raise AssertionError("certutil -N: %s" % made.stdout.decode(errors="replace"))
    for number, certificate in enumerate(certificates):
        added = run("certutil", "-d", "sql:" + database, "-A", "-t", "C,,", "-n", "test CA %d" % number, "-i",
                    certificate)
        if added.returncode != 0:
            raise AssertionError("certutil -A: %s" % added.stdout.decode(errors="replace"))


class BumpingSquid(Squid):
    """Squid that bumps HTTPS with its own CA (certificates from its helper's database in the work folder), denies
    .denied.test with a deny_info redirect to the block page over HTTPS, and splices the block page's own name.
    It bumps at the first step, on the CONNECT alone: a denied name needs no server to mimic (nor DNS)."""

    def __init__(self, work, redirect, server_port):
        os.chmod(os.path.dirname(work), 0o711)
        self.ca = os.path.join(work, "squid-ca.pem")
        made = run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                   "-keyout", self.ca, "-out", os.path.join(work, "squid-ca.crt"), "-days", "2", "-subj",
                   "/CN=squid test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                   "keyUsage=critical,keyCertSign")
        if made.returncode != 0:
            raise AssertionError(made.stdout.decode(errors="replace"))
        with open(self.ca, "a", encoding="ascii") as key, open(os.path.join(work, "squid-ca.crt"), encoding="ascii") as c:
            key.write(c.read())
        database = os.path.join(work, "ssl_db")
        made = run("/usr/lib/squid/security_file_certgen", "-c", "-s", database, "-M", "4MB")
        if made.returncode != 0:
            raise AssertionError(made.stdout.decode(errors="replace"))
        hosts = os.path.join(work, "hosts")
        with open(hosts, "w", encoding="ascii") as f:
            f.write("127.0.0.1 blockpage.example\n")
        for root, dirs, files in os.walk(work):
            for name in dirs + files:
                os.chmod(os.path.join(root, name), 0o777 if name in dirs else 0o666)
        super().__init__(work, f"""sslcrtd_program /usr/lib/squid/security_file_certgen -s {database} -M 4MB
sslcrtd_children 2 startup=1 idle=1
hosts_file {hosts}
acl blockpage dstdomain blockpage.example
ssl_bump splice blockpage
ssl_bump bump all
acl SSL_ports port 443 {server_port}
deny_info 302:{redirect} denied
http_access allow CONNECT localhost SSL_ports
http_access deny denied
""", http_port_options=f"ssl-bump tls-cert={self.ca} generate-host-certificates=on dynamic_cert_mem_cache_size=4MB")


class TlsRecipes(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="blockpage-tls-")
        cls.ca_dir = os.path.join(cls.work, "ca")
        made = run(TOOL, "ca", "create", "--out", cls.ca_dir, "--name", "blockpage test CA", "--days", "30")
        if made.returncode != 0:
            raise AssertionError("ca create: %s" % made.stdout.decode(errors="replace"))
        cls.ca_output = made.stdout.decode()
        cls.ca_cert = os.path.join(cls.ca_dir, "ca.crt")
        cls.ca_key = os.path.join(cls.ca_dir, "ca.key")
        cls.sinkhole = Server("--quiet", "--sinkhole", "web-site-control", "--ca-cert", cls.ca_cert, "--ca-key",
                              cls.ca_key, tls_listen=("127.0.0.1:0",))

    @classmethod
    def tearDownClass(cls):
        status = cls.sinkhole.stop()
        shutil.rmtree(cls.work, ignore_errors=True)
        if status != 0:
            raise AssertionError("server ended with %r: %r" % (status, cls.sinkhole.err()))

    def blocked_url(self, name="blocked.example"):
        return "https://%s:%d%s" % (name, self.sinkhole.tls_port, BLOCKED_PATH)

    def test_ca_create_writes_the_key_for_its_owner_and_never_overwrites_it(self):
        self.assertEqual(os.stat(self.ca_key).st_mode & 0o777, 0o600)
        self.assertEqual(os.stat(self.ca_cert).st_mode & 0o777, 0o644)
        self.assertIn("SHA-256 ", self.ca_output)
        text = run("openssl", "x509", "-in", self.ca_cert, "-noout", "-text").stdout.decode()
        for shown in ("CA:TRUE, pathlen:0", "Certificate Sign, CRL Sign", "NIST CURVE: P-256", "blockpage test CA"):
            self.assertIn(shown, text)
        with open(self.ca_key, "rb") as f:
            key = f.read()
        again = run(TOOL, "ca", "create", "--out", self.ca_dir)
        self.assertEqual(again.returncode, 1)
        self.assertIn("refusing to overwrite the existing key '%s'" % self.ca_key, again.stdout.decode())
        with open(self.ca_key, "rb") as f:
            self.assertEqual(f.read(), key)

    def test_a_ca_key_others_can_read_is_refused_at_start(self):
        readable = os.path.join(self.work, "readable.key")
        shutil.copy(self.ca_key, readable)
        os.chmod(readable, 0o644)
        result = run(TOOL, "serve", "--tls-listen", "127.0.0.1:0", "--ca-cert", self.ca_cert, "--ca-key", readable,
                     timeout=60)
        self.assertEqual(result.returncode, 2)
        line = result.stdout.decode()
        self.assertIn("--ca-key: the key file '%s' can be read or written by group or others (mode 0644)" % readable,
                      line)
        self.assertIn("chmod 600 '%s'" % readable, line)
        self.assertNotIn("PRIVATE KEY", line)
        for arguments, said in (
                (["--tls-listen", "127.0.0.1:0"], "--tls-listen needs either --cert FILE --key FILE"),
                (["--ca-cert", self.ca_cert, "--ca-key", self.ca_key], "are for --tls-listen or a socket systemd hands over as https, and neither is given"),
                (["--tls-listen", "127.0.0.1:0", "--cert", self.ca_cert], "--cert and --key go together"),
                (["--tls-listen", "127.0.0.1:0", "--cert", self.ca_cert, "--key", self.ca_key, "--ca-cert", self.ca_cert,
                  "--ca-key", self.ca_key], "--tls-listen takes --cert and --key or --ca-cert and --ca-key, not both"),
                (["--tls-listen", "nowhere"], "--tls-listen 'nowhere': expected ADDR:PORT")):
            refused = run(TOOL, "serve", *arguments, timeout=60)
            self.assertEqual(refused.returncode, 2, arguments)
            self.assertIn(said, refused.stdout.decode())

    def test_curl_gets_the_sinkhole_page_for_a_minted_name_with_the_address_exactly(self):
        url = self.blocked_url()
        reply = curl(url, "--globoff", "--cacert", self.ca_cert, "--resolve",
                     "blocked.example:%d:127.0.0.1" % self.sinkhole.tls_port, "-H", "Accept: text/html")[-1]
        self.assertEqual(reply.status, 403)
        self.assertIn(verdict_text(url), reply.text())
        self.assertNotIn("<script>alert", reply.text())

    def test_each_name_gets_its_own_certificate_and_no_host_name_the_address_one(self):
        port = self.sinkhole.tls_port
        der, protocol, version = peer_certificate(port, "ads.blocked.example", self.ca_cert)
        self.assertEqual(alt_names(der), ["DNS:ads.blocked.example"])
        self.assertEqual(protocol, None)  # Python offers no ALPN unless asked
        self.assertEqual(version, "TLSv1.3")
        der, _, _ = peer_certificate(port, None, self.ca_cert)
        self.assertEqual(alt_names(der), ["IP Address:127.0.0.1"])
        # A name that is no host name gets the address certificate, and the log says why, once.
        hello = run("openssl", "s_client", "-connect", "127.0.0.1:%d" % port, "-servername", "bad_name.example",
                    "-alpn", "http/1.1", input=b"", timeout=30).stdout.decode(errors="replace")
        self.assertIn("ALPN protocol: http/1.1", hello)
        self.assertIn("subject=CN = 127.0.0.1", hello)
        self.assertTrue(wait_until(lambda: any("TLS server name 'bad_name.example'" in line
                                                for line in self.sinkhole.err()), 10), self.sinkhole.err())
        said = [line for line in self.sinkhole.err() if "bad_name.example" in line]
        self.assertEqual(len(said), 1, said)
        self.assertIn("gets the address certificate: the name has a byte that is no letter, digit, hyphen or dot",
                      said[0])

    def test_a_returning_client_resumes(self):
        for version in ("-tls1_2", "-tls1_3"):
            session = os.path.join(self.work, "session%s.pem" % version)
            first = run("openssl", "s_client", version, "-connect", "127.0.0.1:%d" % self.sinkhole.tls_port,
                        "-servername", "resume.example", "-sess_out", session, "-ign_eof",
                        input=b"GET /healthz HTTP/1.0\r\n\r\n",
                        timeout=30).stdout.decode(errors="replace")
            self.assertIn("New,", first)
            second = run("openssl", "s_client", version, "-connect", "127.0.0.1:%d" % self.sinkhole.tls_port,
                         "-servername", "resume.example", "-sess_in", session, input=b"", timeout=30)
            self.assertIn("Reused,", second.stdout.decode(errors="replace"), version)

    def test_the_ca_certificate_is_served_for_installation(self):
        with open(self.ca_cert, "rb") as f:
            der = run("openssl", "x509", "-outform", "der", stdin=f).stdout
        reply = curl(self.sinkhole.url + "blockpage-ca.crt")[-1]
        self.assertEqual(reply.status, 200)
        self.assertEqual(reply.header("content-type"), "application/x-x509-ca-cert")
        self.assertEqual(reply.body, der)
        secure = curl("https://127.0.0.1:%d/blockpage-ca.crt" % self.sinkhole.tls_port, "--cacert", self.ca_cert)[-1]
        self.assertEqual(secure.body, der)

    def test_chromium_through_the_sinkhole_and_through_bumping_squid(self):
        home = os.path.join(self.work, "home")
        squid_work = os.path.join(self.work, "squid")
        os.makedirs(squid_work)
        # The block page's own certificate for the Squid recipe, issued by the CA made above.
        server_key = os.path.join(self.work, "server.key")
        server_cert = os.path.join(self.work, "server.crt")
        extensions = os.path.join(self.work, "server.ext")
        with open(extensions, "w", encoding="ascii") as f:
            f.write("subjectAltName=DNS:blockpage.example\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n")
        made = run("sh", "-c", "openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout '%s' "
                   "-subj /CN=blockpage.example | openssl x509 -req -CA '%s' -CAkey '%s' -CAcreateserial -days 30 "
                   "-extfile '%s' -out '%s'" % (server_key, self.ca_cert, self.ca_key, extensions, server_cert),
                   cwd=self.work)
        self.assertEqual(made.returncode, 0, made.stdout)
        os.chmod(server_key, 0o600)
        page_server = Server("--quiet", "--cert", server_cert, "--key", server_key, listen=(),
                             tls_listen=("127.0.0.1:0",))
        redirect = "https://blockpage.example:%d/anti-phishing?html-quoted-url=%%u" % page_server.tls_port
        squid = BumpingSquid(squid_work, redirect, page_server.tls_port)
        sink = "https://img.ads-blocked.example:%d/" % self.sinkhole.tls_port
        site = serve_site('<!DOCTYPE html><html><body><img id="blocked-image" src="%sbanner.png"></body></html>'
                          % sink)
        try:
            # curl through Squid: the CONNECT is bumped, the request denied, and the redirect followed to the block
            # page over HTTPS (Squid splices that name), both checked against the CAs.
            bundle = os.path.join(self.work, "bundle.pem")
            with open(bundle, "w", encoding="ascii") as out:
                for name in (self.ca_cert, os.path.join(squid_work, "squid-ca.crt")):
                    with open(name, encoding="ascii") as f:
                        out.write(f.read())
            replies = curl(DENIED, "-x", squid.url(), "-L", "--globoff", "--cacert", bundle, "--suppress-connect-headers")
            self.assertGreaterEqual(len(replies), 2, "%r %s" % ([(r.status, r.headers) for r in replies],
                                                                squid.access_log()))
            self.assertEqual(replies[0].status, 302)
            self.assertTrue(replies[0].header("location").startswith("https://blockpage.example:"))
            self.assertEqual(replies[-1].status, 403)
            self.assertIn(verdict_text(DENIED), replies[-1].text())

            make_nss_database(home, self.ca_cert, os.path.join(squid_work, "squid-ca.crt"))
            fresh = "https://first-visit-%d.example:%d/" % (os.getpid(), self.sinkhole.tls_port)
            config = {
                "home": home,
                "resolverRules": "MAP *.example 127.0.0.1",
                "blocked": self.blocked_url(),
                "site": "http://127.0.0.1:%d/" % site.server_address[1],
                "fresh": fresh,
                "proxy": squid.url(),
                "denied": DENIED,
            }
            result = subprocess.run(["node", BROWSER_CHECK, json.dumps(config)], stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT, timeout=240, check=False)
            self.assertEqual(result.returncode, 0, result.stdout.decode(errors="replace") + squid.cache_log())
            print(result.stdout.decode(errors="replace").strip())
        finally:
            site.shutdown()
            squid.stop()
            page_server.stop()


if __name__ == "__main__":
    unittest.main(verbosity=2)

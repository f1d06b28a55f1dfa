"""blockpage serve as a service: the configuration file (--config, --check-config, the command line winning, faults
at start and on reload), the readiness notifications systemd reads (NOTIFY_SOCKET), and the socket hand-over run
with the real systemd-socket-activate, including descriptors that are no sockets.

Environment: BLOCKPAGE_TOOL, BLOCKPAGE_SAMPLES; BLOCKPAGE_SOCKET_ACTIVATE (systemd-socket-activate).
"""
import os
import re
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server_harness import SAMPLES, TOOL, Server, free_port  # noqa: E402

SOCKET_ACTIVATE = os.environ.get("BLOCKPAGE_SOCKET_ACTIVATE", "systemd-socket-activate")
PAGE = "/anti-phishing?url=http%3A%2F%2Fphish.example%2F"


def status_of(url):
    try:
        with urllib.request.urlopen(url, timeout=20) as answer:
            return answer.status
    except urllib.error.HTTPError as error:
        return error.code


class Manager:
    """A datagram socket standing in for systemd's notification socket."""

    def __init__(self, folder):
        self.path = os.path.join(folder, "notify")
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.socket.bind(self.path)

    def next(self, timeout=30):
        self.socket.settimeout(timeout)
        return self.socket.recv(4096).decode()

    def close(self):
        self.socket.close()


class ConfigFolder:
    def __init__(self):
        self._folder = tempfile.TemporaryDirectory()
        self.root = self._folder.name

    def write(self, text, name="serve.toml"):
        path = os.path.join(self.root, name)
        with open(path, "w", encoding="utf-8") as file:
            file.write(text)
        return path

    def close(self):
        self._folder.cleanup()


def run_serve(arguments, timeout=60, **kwargs):
    done = subprocess.run([TOOL, "serve"] + arguments, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          stdin=subprocess.DEVNULL, timeout=timeout, **kwargs)
    return done.returncode, done.stdout.decode(), done.stderr.decode().splitlines()


class ConfigurationFile(unittest.TestCase):
    def setUp(self):
        self.folder = ConfigFolder()
        self.addCleanup(self.folder.close)

    def test_a_good_file_is_checked_and_served(self):
        config = self.folder.write('status = 451\nthreads = 3\ntemplates = "%s/templates"\n' % SAMPLES)
        status, out, err = run_serve(["--config", config, "--check-config"])
        self.assertEqual((status, err), (0, []))
        self.assertEqual(out, "%s: good\n" % config)
        with Server("--config", config, "--quiet") as server:
            self.assertEqual(status_of(server.url + PAGE.lstrip("/")), 451)
        # The command line wins over the file.
        with Server("--config", config, "--quiet", "--status", "200") as server:
            self.assertEqual(status_of(server.url + PAGE.lstrip("/")), 200)

    def test_the_printed_file_says_every_key_and_reads_back(self):
        # As the package makes its serve.toml, with the samples where the package puts its copies.
        done = subprocess.run([TOOL, "serve", "--print-config", "--templates", SAMPLES + "/templates",
                               "--translations", SAMPLES + "/translations"], stdout=subprocess.PIPE, check=True)
        text = done.stdout.decode()
        printed = self.folder.write(text)
        status, out, err = run_serve(["--config", printed, "--check-config"])
        self.assertEqual((status, err), (0, []), out)
        keys = [line.lstrip("# ").split(" = ")[0] for line in text.splitlines() if " = " in line]
        self.assertEqual(keys, sorted(set(keys), key=keys.index), "each key once")
        self.assertIn("templates = \"%s/templates\"" % SAMPLES, text.splitlines())
        self.assertIn("# threads = 2", text.splitlines())
        # A file's values are printed set; the command line's win.
        config = self.folder.write('status = 451\nlisten = ["127.0.0.1:0", "[::1]:0"]\n', "given.toml")
        lines = subprocess.run([TOOL, "serve", "--config", config, "--print-config", "--threads", "5"],
                               stdout=subprocess.PIPE, check=True).stdout.decode().splitlines()
        for line in ["status = 451", 'listen = ["127.0.0.1:0", "[::1]:0"]', "threads = 5"]:
            self.assertIn(line, lines)

    def test_every_option_of_serve_is_a_key(self):
        help_text = subprocess.run([TOOL, "serve", "--help"], stdout=subprocess.PIPE, check=True).stdout.decode()
        # The options as help lists them, one a line.
        listed = re.findall(r"^ +(?:-\w,)?(--[a-z][a-z0-9-]*)", help_text, re.M)
        options = sorted(set(listed) - {"--help", "--config", "--check-config", "--print-config"})
        self.assertIn("--listen", options)
        # --print-config says each of them.
        printed = subprocess.run([TOOL, "serve", "--print-config"], stdout=subprocess.PIPE, check=True).stdout.decode()
        keys = {line.lstrip("# ").split(" = ")[0] for line in printed.splitlines() if " = " in line}
        self.assertEqual(sorted(keys), [option[2:] for option in options])
        for option in options:
            key = option[2:]
            with self.subTest(key=key):
                # A table is the wrong type for every key: the fault names this key, not an unknown one.
                config = self.folder.write("%s = {}\n" % key)
                status, _, err = run_serve(["--config", config, "--check-config"])
                self.assertEqual((status, len(err)), (2, 1), err)
                self.assertIn("%s:1:%d: %s: expected " % (config, len(key) + 4, key), err[0])
                self.assertIn(", not a table", err[0])

    def test_bad_files_get_one_line_at_start_and_in_a_check(self):
        deep_arrays = "listen = " + "[" * 10000 + "]" * 10000 + "\n"
        deep_keys = "a" + ".b" * 10000 + " = 1\n"
        rows = [
            # file text, the line says (after "blockpage: FILE")
            ("thread = 4\n", ":1:1: unknown key 'thread'"),
            ("threads = \"4\"\n", ":1:11: threads: expected a whole number, not a text"),
            ("threads = 0\n", ":1:11: threads: expected 1-256"),
            ("listen = [\"nowhere\"]\n", ":1:10: listen 'nowhere': expected ADDR:PORT"),
            ("sinkhole = \"ads\"\n", ":1:12: sinkhole: unknown feature 'ads'"),
            ("default-lang = \"fr\"\n", ":1:16: default-lang 'fr': the translations folder"),
            ("templates = \"nowhere\"\n", ":1:13: templates"),
            (deep_arrays, ":1:"),
            (deep_keys, ":1:2002: more than 1000 dots outside strings"),
            (b"status = \"\xff\"\n", ":1:"),
        ]
        for text, says in rows:
            name = "bad.toml"
            path = os.path.join(self.folder.root, name)
            with open(path, "wb") as file:
                file.write(text if isinstance(text, bytes) else text.encode())
            for check in (["--check-config"], []):
                with self.subTest(says=says, check=check):
                    status, out, err = run_serve(["--listen", "127.0.0.1:0", "--config", path] + check)
                    self.assertEqual((status, len(err)), (2, 1), err)
                    self.assertTrue(err[0].startswith("blockpage: " + path + says), err[0])
                    self.assertNotIn("listening on", out)

    def test_the_check_refuses_a_module_the_start_would(self):
        # A deploy that passes the check must not then fail to start: the module is checked as the loader checks it
        # before mapping it (a truncated copy would end the start), without loading it.
        truncated = os.path.join(self.folder.root, "truncated.so")
        with open(os.path.join(os.path.dirname(TOOL), "libblockpage.so"), "rb") as module, open(truncated, "wb") as copy:
            copy.write(module.read(100000))
        missing = os.path.join(self.folder.root, "missing.so")
        for path, says in [(truncated, "reaches past the end of the file"), (missing, "cannot be opened")]:
            with self.subTest(path=path):
                config = self.folder.write('module = "%s"\n' % path)
                status, out, err = run_serve(["--config", config, "--check-config"])
                self.assertEqual((status, len(err)), (2, 1), err)
                self.assertTrue(err[0].startswith("blockpage: %s:1:10: module: " % config), err[0])
                self.assertIn(says, err[0])
                self.assertNotIn("good", out)

    def test_what_is_no_file_gets_one_line_and_no_hang(self):
        fifo = os.path.join(self.folder.root, "fifo.toml")
        os.mkfifo(fifo)
        big = os.path.join(self.folder.root, "big.toml")
        with open(big, "wb") as file:
            file.truncate(100 << 20)
        rows = [
            (fifo, "is a FIFO, not a regular file"),
            (big, "104857600 bytes, more than the limit of 1048576"),
            (self.folder.root, "is a folder"),
            (os.path.join(self.folder.root, "missing.toml"), "file not found"),
        ]
        for path, says in rows:
            with self.subTest(path=path):
                status, out, err = run_serve(["--config", path], timeout=30)
                self.assertEqual((status, err), (2, ["blockpage: %s: %s" % (path, says)]))
                self.assertNotIn("listening on", out)


class Reload(unittest.TestCase):
    def setUp(self):
        self.folder = ConfigFolder()
        self.addCleanup(self.folder.close)
        self.manager = Manager(self.folder.root)
        self.addCleanup(self.manager.close)

    def wait_for(self, server, text):
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            lines = [line for line in server.err() if text in line]
            if lines:
                return lines
            time.sleep(0.05)
        self.fail("no line with %r; stderr: %r" % (text, server.err()))

    def test_sighup_rereads_the_file_and_a_broken_edit_keeps_the_running_configuration(self):
        import signal
        config = self.folder.write("status = 451\n")
        env = dict(os.environ, NOTIFY_SOCKET=self.manager.path)
        with Server("--config", config, "--quiet", env=env) as server:
            self.assertEqual(self.manager.next(), "READY=1")
            page = server.url + PAGE.lstrip("/")
            self.assertEqual(status_of(page), 451)

            self.folder.write("status = 200\nthreads = 7\n")
            server.signal(signal.SIGHUP)
            self.assertTrue(self.manager.next().startswith("RELOADING=1\nMONOTONIC_USEC="))
            self.assertEqual(self.manager.next(), "READY=1")
            self.assertEqual(status_of(page), 200)
            self.assertEqual(self.wait_for(server, "threads"),
                             ["blockpage: reload: %s:2:11: threads: takes effect at a restart" % config])

            self.folder.write("status = 99\n")
            server.signal(signal.SIGHUP)
            self.assertTrue(self.manager.next().startswith("RELOADING=1"))
            self.assertEqual(self.manager.next(), "READY=1")
            self.assertEqual(self.wait_for(server, "status"),
                             ["blockpage: reload: %s:1:10: status: expected an HTTP status 200-599; the running "
                              "configuration stays" % config])
            self.assertEqual(status_of(page), 200)

            # Truncated and not yet written again: the running configuration stays, not every default.
            self.folder.write("")
            server.signal(signal.SIGHUP)
            self.assertTrue(self.manager.next().startswith("RELOADING=1"))
            self.assertEqual(self.manager.next(), "READY=1")
            self.assertEqual(self.wait_for(server, "empty"),
                             ["blockpage: reload: %s: the file is empty; the running configuration stays" % config])
            self.assertEqual(status_of(page), 200)
            self.assertEqual(server.stop(), 0)
            self.assertEqual(self.manager.next(), "STOPPING=1")


    def test_a_sighup_storm_under_load_fails_no_request(self):
        import signal
        import threading
        config = self.folder.write("status = 451\n")
        with Server("--config", config, "--quiet", "--threads", "2") as server:
            page = server.url + PAGE.lstrip("/")
            stop = threading.Event()
            statuses, errors = [], []

            def load():
                while not stop.is_set():
                    try:
                        statuses.append(status_of(page))
                    except OSError as error:
                        errors.append(error)

            clients = [threading.Thread(target=load) for _ in range(4)]
            for client in clients:
                client.start()
            for number in range(300):
                server.signal(signal.SIGHUP)
                time.sleep(0.005)
                if number == 150:
                    self.folder.write("status = 99\n")  # a broken edit in the middle of the storm
            time.sleep(1)
            stop.set()
            for client in clients:
                client.join()
            self.assertEqual(errors, [])
            self.assertEqual(set(statuses), {451})
            self.assertGreater(len(statuses), 100)
            # Said once, however many reloads found it.
            self.assertEqual(len([line for line in server.err() if "the running configuration stays" in line]), 1,
                             server.err())
            self.assertEqual(server.stop(), 0)


class SocketHandOver(unittest.TestCase):
    def setUp(self):
        self.folder = ConfigFolder()
        self.addCleanup(self.folder.close)

    def start(self, fdnames, ports, *arguments, env=None):
        command = [SOCKET_ACTIVATE]
        for port in ports:
            command += ["-l", "127.0.0.1:%d" % port]
        command += ["--fdname=" + fdnames]
        for name, value in (env or {}).items():
            command += ["-E", "%s=%s" % (name, value)]
        command += [TOOL, "serve"] + list(arguments)
        process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   stdin=subprocess.DEVNULL)
        self.addCleanup(self.stop, process)
        return process

    @staticmethod
    def stop(process):
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(20)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        process.stdout.close()
        process.stderr.close()

    def test_the_server_takes_the_sockets_systemd_socket_activate_hands_over(self):
        manager = Manager(self.folder.root)
        self.addCleanup(manager.close)
        config = self.folder.write("status = 451\nquiet = true\n")
        ports = [free_port(), free_port()]
        process = self.start("http:http", ports, "--config", config, env={"NOTIFY_SOCKET": manager.path})
        # systemd-socket-activate starts the server on the first connection; the request waits in the backlog.
        time.sleep(0.5)
        for port in ports:
            self.assertEqual(status_of("http://127.0.0.1:%d%s" % (port, PAGE)), 451)
        self.assertEqual(manager.next(), "READY=1")
        process.terminate()
        self.assertEqual(process.wait(30), 0)
        self.assertEqual(manager.next(), "STOPPING=1")
        out = process.stdout.read().decode().splitlines()
        self.assertEqual(out, ["listening on http://127.0.0.1:%d/ (from systemd)" % port for port in ports])

    def test_a_socket_named_https_serves_https(self):
        import http.client
        import ssl
        made = subprocess.run([TOOL, "ca", "create", "--out", self.folder.root], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT)
        self.assertEqual(made.returncode, 0, made.stdout)
        config = self.folder.write('status = 451\nquiet = true\nca-cert = "ca.crt"\nca-key = "ca.key"\n')
        ports = [free_port(), free_port()]
        process = self.start("http:https", ports, "--config", config)
        time.sleep(0.5)
        self.assertEqual(status_of("http://127.0.0.1:%d%s" % (ports[0], PAGE)), 451)
        unchecked = ssl.create_default_context()
        unchecked.check_hostname = False
        unchecked.verify_mode = ssl.CERT_NONE
        connection = http.client.HTTPSConnection("127.0.0.1", ports[1], timeout=20, context=unchecked)
        connection.request("GET", PAGE, headers={"Host": "phish.example"})
        self.assertEqual(connection.getresponse().status, 451)
        connection.close()
        process.terminate()
        self.assertEqual(process.wait(30), 0)
        out = process.stdout.read().decode().splitlines()
        self.assertEqual(out, ["listening on http://127.0.0.1:%d/ (from systemd)" % ports[0],
                               "listening on https://127.0.0.1:%d/ (from systemd)" % ports[1]])

    def test_certificates_for_the_https_socket_are_checked_and_wait_for_it(self):
        # The file of a service whose HTTPS listener is blockpage-https.socket: no tls-listen. The check loads the
        # certificates as the start with that socket would; a start handed the HTTP socket alone serves HTTP.
        made = subprocess.run([TOOL, "ca", "create", "--out", self.folder.root], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT)
        self.assertEqual(made.returncode, 0, made.stdout)
        blank = self.folder.write("\n", "blank.key")
        os.chmod(blank, 0o600)
        other = os.path.join(self.folder.root, "other")
        os.mkdir(other)
        made = subprocess.run([TOOL, "ca", "create", "--out", other], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.assertEqual(made.returncode, 0, made.stdout)
        rows = [
            # ca-key, exit status, what the one line says
            ("ca.key", 0, None),
            ("blank.key", 2, "'%s' is empty" % blank),
            ("missing.key", 2, "cannot read '%s/missing.key': No such file or directory" % self.folder.root),
            ("other/ca.key", 2, "is not the key of the CA certificate"),
        ]
        for key, code, says in rows:
            with self.subTest(key=key):
                config = self.folder.write('quiet = true\nca-cert = "ca.crt"\nca-key = "%s"\n' % key)
                status, out, err = run_serve(["--config", config, "--check-config"])
                self.assertEqual(status, code, err)
                if says is None:
                    self.assertEqual((out, err), ("%s: good\n" % config, []))
                else:
                    self.assertEqual(len(err), 1, err)
                    self.assertIn(says, err[0])
        config = self.folder.write('status = 451\nquiet = true\nca-cert = "ca.crt"\nca-key = "ca.key"\n')
        port = free_port()
        process = self.start("http", [port], "--config", config)
        time.sleep(0.5)
        self.assertEqual(status_of("http://127.0.0.1:%d%s" % (port, PAGE)), 451)
        # On the command line, with no socket handed over, they are still a usage error.
        status, _, err = run_serve(["--config", config])
        self.assertEqual(status, 2, err)
        self.assertIn("are for --tls-listen or a socket systemd hands over as https", err[-1])

    def test_a_socket_named_for_what_serve_does_not_serve_is_refused(self):
        port = free_port()
        process = self.start("gopher", [port], "--quiet")
        time.sleep(0.3)
        # The connection starts the server, which refuses the socket and ends.
        with self.assertRaises(OSError):
            status_of("http://127.0.0.1:%d%s" % (port, PAGE))
        self.assertEqual(process.wait(30), 1)
        # systemd-socket-activate says what it does on standard error too.
        err = [line for line in process.stderr.read().decode().splitlines() if line.startswith("blockpage:")]
        self.assertEqual(len(err), 1, err)
        self.assertIn("LISTEN_FDNAMES: descriptor 3 is named 'gopher'; serve takes sockets named http, https, proxy, "
                      "proxy-tls, icap or icaps", err[0])

    def test_sockets_named_proxy_and_icap_serve_as_their_listeners_do(self):
        import socket
        ports = [free_port(), free_port()]
        process = self.start("proxy:icap", ports, "--quiet", "--status", "451")
        time.sleep(0.5)
        header = b"\r\n\r\n\x00\r\nQUIT\n\x21\x11\x00\x0c" + socket.inet_aton("192.0.2.7") + \
            socket.inet_aton("127.0.0.1") + b"\xc3\x50\x00\x50"
        with socket.create_connection(("127.0.0.1", ports[0]), timeout=20) as proxied:
            proxied.sendall(header + b"GET " + PAGE.encode() + b" HTTP/1.0\r\n\r\n")
            self.assertTrue(proxied.recv(4096).startswith(b"HTTP/1.0 451"))
        with socket.create_connection(("127.0.0.1", ports[1]), timeout=20) as icap:
            icap.sendall(b"OPTIONS icap://127.0.0.1/web-site-control ICAP/1.0\r\n\r\n")
            self.assertTrue(icap.recv(4096).startswith(b"ICAP/1.0 200"))
        process.terminate()
        self.assertEqual(process.wait(30), 0)
        out = process.stdout.read().decode().splitlines()
        self.assertEqual(out, ["listening on http://127.0.0.1:%d/ (PROXY protocol) (from systemd)" % ports[0],
                               "listening on icap://127.0.0.1:%d/ (from systemd)" % ports[1]])

    def test_descriptors_that_are_no_sockets_are_refused_cleanly(self):
        regular = self.folder.write("not a socket\n", "regular")
        fifo = os.path.join(self.folder.root, "fifo")
        os.mkfifo(fifo)
        rows = [
            # descriptors 3... as the shell opens them, LISTEN_FDS, the line says
            ('3<"%s"' % regular, "1", "descriptor 3 ('http') is a regular file, not a socket"),
            ('3<"%s"' % self.folder.root, "1", "descriptor 3 ('http') is a folder, not a socket"),
            ('3<>"%s"' % fifo, "1", "descriptor 3 ('http') is a pipe, not a socket"),
            ("3</dev/null", "1", "descriptor 3 ('http') is a device, not a socket"),
            # libsystemd's refusals: a descriptor past the first is not open, a count that is no number.
            ('3<"%s"' % regular, "2", "LISTEN_FDS '2', LISTEN_FDNAMES 'http': Bad file descriptor"),
            ("", "x", "LISTEN_FDS 'x', LISTEN_FDNAMES 'http': Invalid argument"),
        ]
        for redirect, count, says in rows:
            with self.subTest(says=says):
                script = ('export LISTEN_PID=$$ LISTEN_FDS=%s LISTEN_FDNAMES=http; exec "$@" %s' % (count, redirect))
                done = subprocess.run(["bash", "-c", script, "bash", TOOL, "serve", "--quiet"],
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                      timeout=30)
                err = done.stderr.decode().splitlines()
                self.assertEqual((done.returncode, len(err)), (1, 1), err)
                self.assertIn(says, err[0])
                self.assertNotIn(b"listening on", done.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)

#!/usr/bin/env python3
"""blockpage requests as an administrator runs it, over a store holding what users sent: hostile texts never reach
the terminal as they are, JSON holds every field (text that is not UTF-8 included), decisions change the state
and what an approval opens, and bad command lines or stores get one line and their exit status."""
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import unittest

TOOL = os.environ["BLOCKPAGE_TOOL"]


def run(*args):
    done = subprocess.run([TOOL, "requests", *args], capture_output=True, timeout=60)
    return done.returncode, done.stdout, done.stderr


class RequestsCommand(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="blockpage-requests-")
        self.file = os.path.join(self.folder, "requests.db")
        self.store = "sqlite:" + self.file
        self.addCleanup(shutil.rmtree, self.folder, True)
        # The tool makes the store (its schema) on first use.
        status, out, err = run("list", "--store", self.store)
        self.assertEqual(status, 0, err)
        self.add("http://casino.example/play", "192.0.2.7", "pupil", "for a report")
        self.add("http://evil.example/", "192.0.2.8", "x\x1b]0;owned\x07\x1b[2J",
                 "line one\r\nline two \x1b[31mred\x1b[0m <b>bold</b> \u202eexe.txt")
        self.add("http://bytes.example/", "192.0.2.9", "", b"not utf-8 \xff\xfe".decode("latin-1"), raw=True)

    def add(self, url, client, user, justification, raw=False):
        with sqlite3.connect(self.file) as db:
            text = justification.encode("latin-1") if raw else justification
            db.execute("INSERT INTO access_requests (reference, url, referrer, client, user_name, created_at, feature, "
                       "categories, rule, list, justification) VALUES ('R1', ?, '', ?, ?, 1800000000, "
                       "'web-site-control', 'Gambling', '', '', ?)", (url, client, user, text))

    def test_the_table_never_hands_control_bytes_to_the_terminal(self):
        status, out, err = run("list", "--store", self.store)
        self.assertEqual(status, 0, err)
        for byte in range(0x20):
            self.assertNotIn(bytes([byte]), out.replace(b"\n", b""), f"control byte {byte:#x} reached the terminal")
        self.assertIn(b"%1B]0;owned%07", out)
        self.assertIn(b"line one%0D%0Aline two", out)
        self.assertEqual(out.count(b"\n"), 4, out)  # the header and three rows
        status, out, err = run("show", "2", "--store", self.store)
        self.assertEqual(status, 0, err)
        self.assertNotIn(b"\x1b", out)

    def test_the_table_and_json_show_invisible_controls_and_bytes_that_are_not_utf8_escaped(self):
        # Each text, raw as the store may hold it, and how a table cell shows it.
        rows = [
            ("a C1 CSI (U+009B), to many terminals ESC [", b"\xc2\x9b31mred", b"%C2%9B31mred"),
            ("a lone CSI byte, not UTF-8", b"\x9b31mred", b"%9B31mred"),
            ("a right-to-left override", "\u202eexe.txt".encode(), b"%E2%80%AEexe.txt"),
            ("an isolate and a zero-width space", "a\u2066b\u200bc".encode(), b"a%E2%81%A6b%E2%80%8Bc"),
            ("a line separator", "a\u2028b".encode(), b"a%E2%80%A8b"),
            ("an overlong slash and a surrogate", b"\xc0\xaf\xed\xa0\x80", b"%C0%AF%ED%A0%80"),
            ("a sequence cut short", b"ok\xe2\x82", b"ok%E2%82"),
            ("text of other scripts stays", "\u05e9\u05dc\u05d5\u05dd \u65e5\u672c \U0001f600".encode(),
             "\u05e9\u05dc\u05d5\u05dd \u65e5\u672c \U0001f600".encode()),
        ]
        for what, raw, shown in rows:
            with self.subTest(what):
                self.add("http://c.example/", "192.0.2.10", "", raw.decode("latin-1"), raw=True)
                status, out, err = run("list", "--store", self.store, "--limit", "1")
                self.assertEqual(status, 0, err)
                self.assertIn(shown, out.splitlines()[1])
                status, out, err = run("show", str(self.last_id()), "--store", self.store)
                self.assertIn(b"justification: " + shown + b"\n", out)
                status, out, err = run("list", "--store", self.store, "--limit", "1", "--json")
                self.assertTrue(out.isascii(), out)
                held = json.loads(out)[0]["justification"]
                try:
                    self.assertEqual(held, raw.decode("utf-8"))
                except UnicodeDecodeError:
                    self.assertIn("\ufffd", held)

    def last_id(self):
        with sqlite3.connect(self.file) as db:
            return db.execute("SELECT MAX(id) FROM access_requests").fetchone()[0]

    def test_json_holds_every_field_and_survives_bytes_that_are_not_utf8(self):
        status, out, err = run("list", "--store", self.store, "--json")
        self.assertEqual(status, 0, err)
        requests = json.loads(out)
        self.assertEqual([r["id"] for r in requests], [3, 2, 1])
        for key in ("id", "reference", "url", "client", "justification", "state", "user", "created", "feature"):
            self.assertIn(key, requests[0])
        hostile = requests[1]
        self.assertEqual(hostile["justification"],
                         "line one\r\nline two \x1b[31mred\x1b[0m <b>bold</b> \u202eexe.txt")
        self.assertEqual(hostile["created"], "2027-01-15T08:00:00Z")
        self.assertIn("\ufffd", requests[0]["justification"])

    def test_decisions_change_the_state_and_what_is_opened(self):
        status, out, err = run("approve", "1", "--store", self.store, "--for", "everyone", "--scope", "host",
                               "--days", "90", "--json")
        self.assertEqual(status, 0, err)
        approved = json.loads(out)
        self.assertEqual(approved["state"], "approved")
        self.assertEqual(approved["approval"]["for"], "everyone")
        self.assertEqual(approved["approval"]["host"], "casino.example")
        status, out, err = run("list", "--store", self.store, "--state", "approved", "--json")
        self.assertEqual([r["id"] for r in json.loads(out)], [1])
        status, out, err = run("deny", "1", "--store", self.store, "--json")
        self.assertEqual(status, 0, err)
        denied = json.loads(out)
        self.assertEqual(denied["state"], "denied")
        self.assertNotIn("approval", denied)
        status, out, err = run("list", "--store", self.store, "--json")
        self.assertEqual(len(json.loads(out)), 2)  # pending by default

    def test_bad_command_lines_and_stores_get_one_line(self):
        rows = [
            (("approve", "1", "--store", self.store, "--days", "91"), 2),
            (("approve", "1", "--store", self.store, "--days", "0"), 2),
            (("approve", "1", "--store", self.store, "--for", "someone"), 2),
            (("approve", "1", "--store", self.store, "--scope", "domain"), 2),
            (("show", "0", "--store", self.store), 2),
            (("show", "x", "--store", self.store), 2),
            (("list",), 2),
            (("list", "--store", self.store, "--state", "open"), 2),
            (("show", "99", "--store", self.store), 1),
            (("approve", "99", "--store", self.store), 1),
            (("list", "--store", "mysql://db/x"), 1),
            (("list", "--store", "sqlite:" + os.path.join(self.folder, "no", "such.db")), 1),
            (("list", "--store", "postgresql://user:hunter2@127.0.0.1:1/x"), 1),
        ]
        for args, expected in rows:
            with self.subTest(args=args):
                status, out, err = run(*args)
                self.assertEqual(status, expected, err)
                self.assertEqual(err.count(b"\n"), 1, err)
                self.assertNotIn(b"hunter2", err)


if __name__ == "__main__":
    unittest.main(verbosity=2)

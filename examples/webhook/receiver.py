#!/usr/bin/env python3
"""A receiver of blockpage serve's webhook (--webhook-url, --webhook-key): takes each access request, checks its
signature, and appends the request (one JSON object a line) to a file for whatever tells the administrator.

    receiver.py --key /etc/blockpage/webhook.key --listen 127.0.0.1:8025 --out /var/lib/requests.jsonl

X-Blockpage-Signature: t=UNIX-TIME,id=DELIVERY-ID,sha256=HEX is the HMAC-SHA-256 of "t.id.body" with the key (the
third word of the file `blockpage pass-key create` makes). A delivery is taken when the MAC matches (compared in
constant time), t is within five minutes of this clock, and its id was not taken before (a replay, or a retry of
one already taken, is answered 200 and not kept twice). Anything else is answered 401 and kept nowhere.
"""
import argparse
import hashlib
import hmac
import http.server
import json
import threading
import time

WINDOW = 300  # seconds either side of this clock
BODY_LIMIT = 64 * 1024


def read_key(path):
    words = open(path, encoding="ascii").read().split()
    return bytes.fromhex(words[2])


def check(key, signature, body, now, seen):
    """'take', 'again' (an id already taken) or the reason to refuse."""
    try:
        fields = dict(part.split("=", 1) for part in (signature or "").split(","))
        t, delivery, mac = int(fields["t"]), fields["id"], fields["sha256"]
    except (KeyError, ValueError):
        return "no signature"
    expected = hmac.new(key, ("%d.%s." % (t, delivery)).encode() + body, hashlib.sha256).hexdigest()
    if not hmac.compare_digest(mac, expected):
        return "a wrong signature"
    if abs(now - t) > WINDOW:
        return "a signature of another time"
    if delivery in seen:
        return "again"
    # Ids are kept as long as their signatures could still be taken.
    for old in [d for d, when in seen.items() if now - when > 2 * WINDOW]:
        del seen[old]
    seen[delivery] = now
    return "take"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--key", required=True, help="the file --webhook-key names")
    parser.add_argument("--listen", default="127.0.0.1:8025", help="ADDRESS:PORT (default 127.0.0.1:8025)")
    parser.add_argument("--out", required=True, help="the file each request is appended to, one JSON a line")
    args = parser.parse_args()
    key = read_key(args.key)
    host, port = args.listen.rsplit(":", 1)
    seen, lock = {}, threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self):  # noqa: N802 (the standard library's name)
            length = int(self.headers.get("Content-Length") or 0)
            if length > BODY_LIMIT:
                return self.answer(413)
            body = self.rfile.read(length)
            with lock:
                verdict = check(key, self.headers.get("X-Blockpage-Signature"), body, int(time.time()), seen)
                if verdict == "take":
                    request = json.loads(body)
                    with open(args.out, "a", encoding="utf-8") as out:
                        out.write(json.dumps(request, ensure_ascii=False) + "\n")
            if verdict not in ("take", "again"):
                self.log_message("refused: %s", verdict)
                return self.answer(401)
            self.answer(200)

        def answer(self, status):
            self.send_response(status)
            self.send_header("Content-Length", "0")
            self.end_headers()

    server = http.server.ThreadingHTTPServer((host.strip("[]"), int(port)), Handler)
    print("receiving on http://%s:%d/" % server.server_address[:2], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()

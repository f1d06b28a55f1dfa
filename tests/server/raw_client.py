"""An HTTP client of the tests' own that sends exactly the bytes it is given (curl and http.client would mend or refuse
what an attacker sends), reads answers as they come, and tells what became of the connection.

    connection = RawConnection(port)
    connection.send(b"GET / HTTP/1.1\\r\\nHost: a\\r\\n\\r\\n")
    answer = connection.answer()          # Answer(status, headers, body) or None when the server sent nothing
    connection.fate()                     # "closed" or "open"
"""
import os
import select
import socket
import time


class Answer:
    def __init__(self, status, reason, headers, body, version):
        self.status = status
        self.reason = reason
        self.headers = headers  # lower-case names
        self.body = body
        self.version = version

    def header(self, name):
        return self.headers.get(name.lower())

    def __repr__(self):
        return "Answer(%d %s, %d body bytes)" % (self.status, self.reason, len(self.body))


class RawConnection:
    def __init__(self, port, timeout=10, source="127.0.0.1"):
        """source: the loopback address the connection comes from (127.0.0.2 is another client)."""
        self.socket = socket.create_connection(("127.0.0.1", port), timeout=timeout, source_address=(source, 0))
        self.socket.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.timeout = timeout
        self.received = b""
        self.ended = False  # the server closed (or reset) its side
        self.sent = 0

    def close(self):
        self.socket.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def send(self, data):
        """Sends data whole; False when the server closed or reset the connection first."""
        try:
            self.socket.sendall(data)
            self.sent += len(data)
            return True
        except (BrokenPipeError, ConnectionResetError):
            self.ended = True
            return False
        except socket.timeout:
            return False

    def stream(self, pieces, limit):
        """Sends pieces (an iterable of bytes) until limit bytes are sent, the server answers or it closes; the bytes
        the server has sent are kept for answer(). Returns how many bytes were sent."""
        start = self.sent
        for piece in pieces:
            if self.sent - start >= limit:
                break
            # Waits for room to send while looking for an answer, so that a server that answered or stopped
            # reading is seen.
            readable, writable, _ = select.select([self.socket], [self.socket], [], self.timeout)
            if readable or not writable or not self.send(piece):
                break
        return self.sent - start

    def _readable(self, timeout):
        readable, _, _ = select.select([self.socket], [], [], timeout)
        return bool(readable)

    def _fill(self, timeout):
        """Reads what arrives within timeout; False when nothing came (or the connection ended). A send that met
        the server's reset does not end the reading: what the server sent before it is still there to read."""
        if not self._readable(timeout):
            return False
        try:
            data = self.socket.recv(1 << 16)
        except ConnectionResetError:
            data = b""
        if not data:
            self.ended = True
            return False
        self.received += data
        return True

    def answer(self, head=False, timeout=None):
        """The next whole answer, or None when the connection ended (or timeout passed) before one came."""
        deadline = time.monotonic() + (timeout if timeout is not None else self.timeout)
        while b"\r\n\r\n" not in self.received:
            if not self._fill(max(0, deadline - time.monotonic())):
                return None
        head_bytes, _, rest = self.received.partition(b"\r\n\r\n")
        lines = head_bytes.decode("latin-1").split("\r\n")
        version, status, reason = (lines[0].split(" ", 2) + [""])[:3]
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        length = 0 if head or status in ("204", "304") else int(headers.get("content-length", "0"))
        while len(rest) < length:
            if not self._fill(max(0, deadline - time.monotonic())):
                return None
            rest = self.received.partition(b"\r\n\r\n")[2]
        self.received = rest[length:]
        return Answer(int(status), reason, headers, rest[:length], version)

    def fate(self, seconds=3):
        """"closed" when the server ends the connection within seconds (after any answer already read), else
        "open"; bytes that still arrive make it "more" (an answer the test did not expect)."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if self.ended:
                break
            self._fill(max(0, deadline - time.monotonic()))
        if self.received:
            return "more"
        return "closed" if self.ended else "open"


def request(target="/anti-phishing?url=http%3A%2F%2Fa.test%2F", method="GET", host="a.test", version="HTTP/1.1",
            fields=(), body=b""):
    """The bytes of a request: fields are (name, value) pairs or whole lines, sent as given."""
    lines = ["%s %s %s" % (method, target, version)]
    if host is not None:
        lines.append("Host: " + host)
    for field in fields:
        lines.append(field if isinstance(field, str) else "%s: %s" % field)
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body


def rss_kib(pid):
    """Resident memory of a process, from /proc (Linux)."""
    try:
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def repeated(piece, size=1 << 16):
    """An endless stream of pieces of about size bytes made of piece."""
    block = piece * max(1, size // len(piece))
    while True:
        yield block


def running_on_linux_natively():
    return not os.environ.get("BLOCKPAGE_WINE_RUN")

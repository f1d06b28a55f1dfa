"""`blockpage serve` answers byte for byte as recorded: raw requests on connections of their own, every route and
feature, answer kinds, languages, bad verdicts, refusals, keep-alive and pipelining, the sinkhole, and the
access log and error lines they leave. Only the page's generation time and reference id, the client's port and
the time taken are masked.

    python3 recorded_answers_test.py             compares with recorded_answers/
    python3 recorded_answers_test.py --record    writes recorded_answers/ afresh (after a deliberate change)
"""
import os
import re
import shutil
import socket
import sys
import tempfile
import time

from server_harness import PAGE_REFERENCE, SAMPLES, Server

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from recorded_files import check_or_record  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
RECORDED = os.path.join(HERE, "recorded_answers")
FEATURES = ["file-download-control", "anti-phishing", "personal-info-control", "internet-usage-control",
            "anti-malware", "web-site-control"]


def get(target, *fields, version=b"1.1", method=b"GET", host=b"a.test"):
    """One request; fields are whole header lines without their line end."""
    lines = [method + b" " + target + b" HTTP/" + version]
    if host is not None:
        lines.append(b"Host: " + host)
    lines += list(fields)
    return b"\r\n".join(lines) + b"\r\n\r\n"


def main_cases():
    cases = []
    for feature in FEATURES:
        path = b"/" + feature.encode()
        cases.append(("page-" + feature, get(path + b"?url=http%3A%2F%2Fblocked.test%2Fa%3Fb%3Dc%26d")))
        cases.append(("head-" + feature, get(path + b"?url=http://blocked.test/", method=b"HEAD")))
    cases += [
        # Verdicts of each feature that has one.
        ("verdict-internet-usage", get(b"/internet-usage-control?url=http://t.test/&reason=outage")),
        ("verdict-internet-usage-number", get(b"/internet-usage-control?url=http://t.test/&reason=-7")),
        ("verdict-phishing", get(b"/anti-phishing?url=http://t.test/&detect-source=cloud"
                                 b"&false-positive-url=https://report.test/fp")),
        ("verdict-malware", get(b"/anti-malware?url=http://t.test/&detect-type=user-list")),
        ("verdict-site-categories", get(b"/web-site-control?url=http://t.test/&category=2:heuristic"
                                        b"&category=7:cloud")),
        ("verdict-site-reason", get(b"/web-site-control?url=http://t.test/&verdict-reason=white-list")),
        ("verdict-unknown-parameter", get(b"/anti-phishing?url=http://t.test/&client=10.0.0.1&x")),
        # Bad verdict values and languages: 400 naming the parameter.
        ("bad-reason", get(b"/internet-usage-control?url=x&reason=bogus")),
        ("bad-reason-range", get(b"/internet-usage-control?url=x&reason=99999999999")),
        ("bad-detect-source", get(b"/anti-phishing?url=x&detect-source=256")),
        ("bad-detect-type", get(b"/anti-malware?url=x&detect-type=sometimes")),
        ("bad-verdict-reason", get(b"/web-site-control?url=x&verdict-reason=-1")),
        # An id the pages' categories.json lacks (a filter's list newer than the pages'): left off the page.
        ("verdict-site-unknown-category", get(b"/web-site-control?url=http://t.test/&category=2:heuristic"
                                              b"&category=4000:database")),
        ("bad-category-shape", get(b"/web-site-control?url=x&category=7")),
        ("bad-category-reason", get(b"/web-site-control?url=x&category=7:maybe")),
        ("bad-category-control-bytes", get(b"/web-site-control?url=x&category=%0A%00")),
        # The reason: rule, list and group as parameters (markup shown escaped, right to left), from e2guardian's
        # query in both forms; a bad value is a 400 naming its parameter.
        ("reason-parameters", get(b"/web-site-control?url=http://t.test/&rule=%3Cb%3Edomains%3C%2Fb%3E%20%26%20more"
                                  b"&list=gambling&group=staff&lang=he")),
        ("reason-list-only", get(b"/anti-malware?url=http://t.test/&list=%D8%A3%D9%84%D8%B9%D8%A7%D8%A8&lang=ar")),
        ("reason-e2guardian", get(b"/web-site-control?DENIEDURL==http%3A%2F%2Ft%2Etest%2F::IP==127.0.0.1::USER=="
                                  b"::FILTERGROUP==pupils::CATEGORIES==::EXTFLAGS==::REASON==Banned%20site%3A%20t%2Etest")),
        ("reason-e2guardian-standard", get(b"/web-site-control?lang=de&DENIEDURL=http%3A%2F%2Ft%2Etest%2F&IP=127.0.0.1"
                                           b"&USER=&FILTERGROUP=staff&CATEGORIES=&REASON=Banned%20site%3A%20t%2Etest")),
        ("bad-rule-control-bytes", get(b"/web-site-control?url=x&rule=a%0Db")),
        ("bad-list-bidi", get(b"/web-site-control?url=x&list=%E2%80%AEtxt.exe")),
        ("bad-group-not-utf8", get(b"/web-site-control?url=x&group=%C3%28")),
        ("bad-rule-overlong", get(b"/web-site-control?url=x&rule=" + b"r" * 257)),
        ("bad-lang", get(b"/anti-phishing?url=x&lang=xx")),
        ("bad-lang-code", get(b"/anti-phishing?url=x&lang=999999")),
        # Languages.
        ("lang-de", get(b"/anti-phishing?url=x&lang=de")),
        ("lang-code", get(b"/anti-phishing?url=x&lang=2")),
        ("lang-known-without-folder", get(b"/anti-phishing?url=x&lang=fr")),
        ("lang-over-accept-language", get(b"/anti-phishing?url=x&lang=ja", b"Accept-Language: de")),
        ("accept-language-region", get(b"/anti-phishing?url=x", b"Accept-Language: de-CH, en;q=0.5")),
        ("accept-language-weights", get(b"/anti-phishing?url=x", b"Accept-Language: en;q=0.3, he;q=0.8, ar;q=0.5")),
        ("accept-language-none-served", get(b"/anti-phishing?url=x", b"Accept-Language: fr, it;q=0.9")),
        ("accept-language-star", get(b"/anti-phishing?url=x", b"Accept-Language: *")),
        ("accept-language-zero", get(b"/anti-phishing?url=x", b"Accept-Language: de;q=0, ja;q=0.1")),
        ("rtl-ar", get(b"/anti-malware?url=x&lang=ar")),
        ("rtl-he", get(b"/web-site-control?url=x&lang=he")),
        # Target and query decoding.
        ("raw-url-last", get(b"/anti-phishing?lang=de&raw-url=http://t.test/a?b=1&c=%3Cd%3E&url=no")),
        ("html-quoted-url", get(b"/anti-phishing?html-quoted-url=http%3A%2F%2Ft.test%2F%26lt%3Bx%26gt%3B"
                                b"%26amp%3Bq%3D%26%2339%3B%26%23%2033%3B")),
        ("lone-percent", get(b"/anti-phishing?url=http://t.test/100%&reason=%")),
        ("percent-nul-and-bad-utf8", get(b"/anti-phishing?url=http://t.test/%00%FF%C3%28")),
        ("plus-stays", get(b"/anti-phishing?url=http://t.test/a+b%20c")),
        ("hostile-url", get(b"/anti-phishing?url=%3Cscript%3Ealert(1)%3C%2Fscript%3E%22%27%24Url%25Url%25")),
        ("bidi-url", get(b"/anti-phishing?url=http://t.test/%E2%80%AEgpj.exe")),
        ("absolute-form", get(b"http://proxy.test:3128/anti-malware?url=http://t.test/")),
        ("fragment-in-target", get(b"/anti-phishing?url=http://t.test/#frag")),
        ("empty-query", get(b"/anti-phishing?")),
        ("trailing-slash-is-no-feature", get(b"/anti-phishing/")),
        # Answer kinds: Sec-Fetch-Dest, then Accept, then the extension.
        ("dest-image", get(b"/web-site-control?url=http://t.test/a", b"Sec-Fetch-Dest: image")),
        ("dest-image-swf", get(b"/web-site-control?url=http://t.test/m.swf", b"Sec-Fetch-Dest: image")),
        ("dest-embed", get(b"/web-site-control?url=http://t.test/p", b"Sec-Fetch-Dest: embed")),
        ("dest-object", get(b"/web-site-control?url=http://t.test/p", b"Sec-Fetch-Dest: object")),
        ("dest-script", get(b"/web-site-control?url=http://t.test/a", b"Sec-Fetch-Dest: script")),
        ("dest-style", get(b"/web-site-control?url=http://t.test/a", b"Sec-Fetch-Dest: style")),
        ("dest-font", get(b"/web-site-control?url=http://t.test/a", b"Sec-Fetch-Dest: font")),
        ("dest-video", get(b"/web-site-control?url=http://t.test/a", b"Sec-Fetch-Dest: video")),
        ("dest-iframe", get(b"/web-site-control?url=http://t.test/a.png", b"Sec-Fetch-Dest: iframe")),
        ("dest-document-case", get(b"/web-site-control?url=http://t.test/a.js", b"Sec-Fetch-Dest:  Document ")),
        ("dest-empty-json", get(b"/web-site-control?url=http://t.test/api", b"Sec-Fetch-Dest: empty",
                                b"Accept: application/json")),
        ("dest-unknown-accept-image", get(b"/web-site-control?url=http://t.test/a", b"Sec-Fetch-Dest: new-thing",
                                          b"Accept: image/webp")),
        ("accept-json-plus", get(b"/anti-malware?url=http://t.test/api", b"Accept: application/problem+json")),
        ("accept-html-wins", get(b"/anti-malware?url=http://t.test/a.png",
                                 b"Accept: image/png, text/html;q=0.1")),
        ("accept-q-zero", get(b"/anti-malware?url=http://t.test/a", b"Accept: text/html;q=0, image/*;q=0.000")),
        ("accept-q-zero-point", get(b"/anti-malware?url=http://t.test/a", b"Accept: text/html;q=0.0, text/css")),
        ("accept-script", get(b"/anti-malware?url=http://t.test/a", b"Accept: application/javascript")),
        ("accept-css-upper", get(b"/anti-malware?url=http://t.test/a", b"Accept: TEXT/CSS")),
        ("ext-png", get(b"/anti-malware?url=http://t.test/logo.PNG?x=1")),
        ("ext-swf", get(b"/anti-malware?url=http://t.test/intro.swf")),
        ("ext-js", get(b"/anti-malware?url=http://t.test/lib/app.js?v=2")),
        ("ext-json", get(b"/anti-malware?url=http://t.test/data.json")),
        ("ext-woff2", get(b"/anti-malware?url=http://t.test/f.woff2")),
        ("ext-in-host-only", get(b"/anti-malware?url=http://t.png")),
        ("ext-json-hostile", get(b"/anti-malware?url=http://t.test/%22%3C%3E%FF.json")),
        ("head-image", get(b"/anti-malware?url=http://t.test/a.gif", method=b"HEAD")),
        # Other routes.
        ("healthz", get(b"/healthz")),
        ("healthz-head", get(b"/healthz", method=b"HEAD")),
        ("healthz-query", get(b"/healthz?x=1")),
        ("root-404", get(b"/")),
        ("unknown-404", get(b"/nope?url=x")),
        ("asterisk-form", get(b"*", method=b"GET")),
        # Methods and versions.
        ("post-405", get(b"/anti-phishing", b"Content-Length: 3", method=b"POST") + b"abc"),
        ("options-405", get(b"/anti-phishing", method=b"OPTIONS")),
        ("brew-405", get(b"/anti-phishing", method=b"BREW")),
        ("http10", get(b"/anti-phishing?url=old", version=b"1.0", host=None)),
        ("http10-keep-alive", get(b"/healthz", b"Connection: keep-alive", version=b"1.0", host=None)
         + get(b"/healthz", version=b"1.0", host=None)),
        ("http11-close", get(b"/healthz", b"Connection: close") + get(b"/healthz")),
        ("keep-alive-two", get(b"/healthz") + get(b"/anti-phishing?url=second")),
        ("pipelined", get(b"/healthz") + get(b"/nope") + get(b"/anti-malware?url=x.png") +
         get(b"/anti-phishing", method=b"PUT") + get(b"/healthz", method=b"HEAD")),
        ("expect-100", get(b"/anti-phishing?url=x", b"Expect: 100-continue", b"Content-Length: 5") + b"abcde"),
        ("expect-100-http10", get(b"/anti-phishing?url=x", b"Expect: 100-continue", b"Content-Length: 5",
                                  version=b"1.0") + b"abcde"),
        ("body-dropped", get(b"/healthz", b"Content-Length: 10") + b"0123456789" + get(b"/healthz")),
        # Refusals.
        ("no-host", get(b"/healthz", host=None)),
        ("two-hosts", get(b"/healthz", b"Host: b.test")),
        ("empty-host", get(b"/healthz", host=b"")),
        ("bad-field", get(b"/healthz", b"Bad Field: x", version=b"1.0")),
        ("bad-request-line", b"GET /healthz HTTP/1.0 garbage\r\n\r\n"),
        ("garbage", b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n"),
        ("bad-chunk", get(b"/healthz", b"Transfer-Encoding: chunked") + b"zz\r\n"),
        ("target-414", get(b"/anti-phishing?url=" + b"a" * 70000)),
        ("target-414-huge", get(b"/anti-phishing?url=" + b"a" * 100000)),
        ("fields-431", get(b"/anti-phishing", b"X-Big: " + b"b" * 20000)),
        ("field-too-long-431", get(b"/healthz", b"X-Big: " + b"b" * 65536, version=b"1.0")),
        ("body-413", get(b"/anti-phishing", b"Content-Length: 100000") + b"c" * 100000),
        ("body-413-chunked", get(b"/anti-phishing", b"Transfer-Encoding: chunked") +
         b"10000\r\n" + b"c" * 65536 + b"\r\n10000\r\n" + b"c" * 65536 + b"\r\n0\r\n\r\n"),
        ("refusal-then-more", get(b"/anti-phishing?url=" + b"a" * 70000) + get(b"/healthz")),
    ]
    return cases


def sinkhole_cases():
    return [
        ("sinkhole-root", get(b"/", host=b"blocked.test")),
        ("sinkhole-path", get(b"/a/b.html?q=1&r=<2>", host=b"blocked.test:8080")),
        ("sinkhole-image", get(b"/logo.png", host=b"blocked.test")),
        ("sinkhole-absolute-form", get(b"http://other.test:81/x?y", host=b"blocked.test")),
        ("sinkhole-no-host-http10", get(b"/x", version=b"1.0", host=None)),
        ("sinkhole-empty-host", get(b"/x", host=b"")),
        ("sinkhole-feature-path", get(b"/anti-phishing?url=http://t.test/", host=b"blocked.test")),
        ("sinkhole-healthz", get(b"/healthz", host=b"blocked.test")),
        ("sinkhole-post", get(b"/", method=b"POST", host=b"blocked.test")),
    ]


def status_cases():
    return [
        ("status-451-page", get(b"/anti-phishing?url=http://t.test/")),
        ("status-451-json", get(b"/anti-phishing?url=http://t.test/", b"Accept: application/json")),
        ("default-de-accept-fr", get(b"/anti-phishing?url=x", b"Accept-Language: fr")),
    ]


def missing_template_cases():
    return [
        ("missing-template-500", get(b"/anti-phishing?url=x")),
        ("missing-template-others", get(b"/anti-malware?url=x")),
    ]


def exchange(port, request):
    """Sends the request bytes on a connection of its own, closes the sending side and reads what comes back
    until the server closes the connection."""
    with socket.create_connection(("127.0.0.1", port)) as connection:
        connection.settimeout(20)
        try:
            connection.sendall(request)
            connection.shutdown(socket.SHUT_WR)
        except (BrokenPipeError, ConnectionResetError):
            pass
        received = b""
        while True:
            try:
                data = connection.recv(65536)
            except ConnectionResetError:
                return received + b"<reset>"
            if not data:
                return received
            received += data


# The page's generation time (the samples' footer, HH:MM:SS in every language) and its reference id, each kept as
# long; the access log's time, client port and the microseconds a request took.
def mask_answer(raw):
    return PAGE_REFERENCE.sub(rb"\1RRRRR-RRRRR\2", re.sub(rb"(<footer><p>[^<]*)\d\d:\d\d:\d\d", rb"\1hh:mm:ss", raw))


def mask_log(lines):
    # Each thread writes its own lines, so the log is in order per thread only: the lines are compared sorted.
    masked = [re.sub(r" \d+us$", " *us", re.sub(r"^\S+Z 127\.0\.0\.1:\d+ ", "* 127.0.0.1:* ", line)) for line in lines]
    # A page's reference id is new on each page.
    masked = [re.sub(r" page (\S+) [0-9A-Z]{5}-[0-9A-Z]{5} ", r" page \1 *ref* ", line) for line in masked]
    return sorted(masked)


def run(args, cases, templates=None):
    arguments = list(args)
    if templates:
        arguments += ["--templates", templates]
    answers = {}
    with Server(*arguments) as server:
        for name, request in cases:
            answers[name] = mask_answer(exchange(server.port, request))
        # Every answer was logged before its connection closed; the reading thread may lag a little.
        deadline = time.monotonic() + 10
        wanted = sum(answer.count(b"HTTP/1.") - answer.count(b"HTTP/1.1 100 Continue") for answer in answers.values())
        while len(server.log()) < wanted and time.monotonic() < deadline:
            time.sleep(0.05)
        status = server.stop()
        log = mask_log(server.log())
        errors = server.err()
        if status != 0:
            raise AssertionError("the server ended with %r; stderr: %r" % (status, errors))
    if templates:
        errors = [line.replace(templates, "TEMPLATES") for line in errors]
    return answers, log, errors


def collect():
    """(file name, bytes) of every recorded answer and log."""
    files = []
    configurations = [
        ("main", ["--threads", "2"], main_cases(), None),
        ("sinkhole", ["--sinkhole", "web-site-control", "--status", "200"], sinkhole_cases(), None),
        ("status", ["--status", "451", "--default-lang", "de"], status_cases(), None),
    ]
    scratch = tempfile.mkdtemp(prefix="recorded-answers-")
    try:
        templates = os.path.join(scratch, "templates")
        shutil.copytree(os.path.join(SAMPLES, "templates"), templates)
        os.remove(os.path.join(templates, "anti_phishing.html"))
        configurations.append(("missing-template", [], missing_template_cases(), templates))
        for configuration, args, cases, folder in configurations:
            answers, log, errors = run(args, cases, folder)
            for name, _ in cases:
                files.append((configuration + "/" + name + ".http", answers[name]))
            files.append((configuration + "/access.log", ("\n".join(log) + "\n").encode()))
            files.append((configuration + "/stderr.log", "".join(line + "\n" for line in errors).encode()))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return files


def main():
    return check_or_record(collect(), RECORDED, "recorded answers", "no longer asked")


if __name__ == "__main__":
    sys.exit(main())

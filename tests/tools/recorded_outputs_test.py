"""What `blockpage compose`, `gallery`, `placeholder`, `tokens` and `check` write stays byte for byte as recorded:
every feature in every language (the gallery), verdicts of each kind, placeholders, and the exit status and error
line of bad verdicts and languages. Only the page's generation time is masked.

    python3 recorded_outputs_test.py             compares with recorded_outputs/
    python3 recorded_outputs_test.py --record    writes recorded_outputs/ afresh (after a deliberate change)
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from recorded_files import check_or_record  # noqa: E402

TOOL = os.environ["BLOCKPAGE_TOOL"]
SAMPLES = os.environ["BLOCKPAGE_SAMPLES"]
HERE = os.path.dirname(os.path.abspath(__file__))
RECORDED = os.path.join(HERE, "recorded_outputs")

RUNS = [
    # name, arguments
    ("compose-phishing-cloud", ["compose", "anti-phishing", "--url", "http://t.test/<a>&b", "--detect-source",
                                "cloud", "--false-positive-url", "https://r.test/fp"]),
    ("compose-usage-outage-de", ["compose", "internet-usage-control", "--reason", "outage", "--lang", "de"]),
    ("compose-usage-number", ["compose", "internet-usage-control", "--reason", "2", "--lang", "9"]),
    ("compose-malware-user-list", ["compose", "anti-malware", "--detect-type", "user-list", "--lang", "ar"]),
    ("compose-site-categories", ["compose", "web-site-control", "--category", "2:heuristic", "--category", "7:cloud",
                                 "--lang", "ja"]),
    ("compose-site-white-list", ["compose", "web-site-control", "--verdict-reason", "white-list"]),
    ("compose-download-hostile", ["compose", "file-download-control", "--url",
                                  "http://t.test/\u202egpj.exe?$Url%Url%\x01"]),
    ("compose-personal-info-he", ["compose", "personal-info-control", "--lang", "he"]),
    ("compose-template-file", ["compose", "anti-malware", "--template",
                               os.path.join(SAMPLES, "templates", "web_site_control.html")]),
    ("compose-strict", ["compose", "anti-phishing", "--strict"]),
    ("bad-reason", ["compose", "internet-usage-control", "--reason", "bogus"]),
    ("bad-detect-source", ["compose", "anti-phishing", "--detect-source", "256"]),
    ("bad-category", ["compose", "web-site-control", "--category", "7:maybe"]),
    ("bad-category-shape", ["compose", "web-site-control", "--category", "7"]),
    ("bad-lang", ["compose", "anti-phishing", "--lang", "xx"]),
    ("bad-feature", ["compose", "anti-fishing"]),
    ("placeholder-gif", ["placeholder", "http://t.test/a.png"]),
    ("placeholder-swf", ["placeholder", "http://t.test/intro.swf"]),
    ("tokens", ["tokens"]),
    ("tokens-web-site-control", ["tokens", "web-site-control"]),
    ("check", ["check"]),
]


def mask(data):
    return re.sub(rb"(<footer><p>[^<]*)\d\d:\d\d:\d\d", rb"\1hh:mm:ss", data)


def collect():
    files = []
    environment = dict(os.environ)
    for name in ["BLOCKPAGE_MODULE", "BLOCKPAGE_TEMPLATES", "BLOCKPAGE_TRANSLATIONS"]:
        environment.pop(name, None)
    arguments = ["--templates", os.path.join(SAMPLES, "templates"), "--translations",
                 os.path.join(SAMPLES, "translations")]
    for name, args in RUNS:
        extra = [] if args[0] in ("placeholder", "tokens") or name == "bad-feature" else arguments
        result = subprocess.run([TOOL] + args + extra, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env=environment, timeout=120)
        files.append((name + ".out", mask(result.stdout)))
        files.append((name + ".err", result.stderr.replace(SAMPLES.encode(), b"SAMPLES") +
                      b"exit status %d\n" % result.returncode))
    scratch = tempfile.mkdtemp(prefix="recorded-outputs-")
    try:
        out = os.path.join(scratch, "gallery")
        result = subprocess.run([TOOL, "gallery", "--out", out] + arguments, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=environment, timeout=300)
        files.append(("gallery.err", result.stdout.replace(out.encode(), b"OUT") +
                      result.stderr.replace(out.encode(), b"OUT") + b"exit status %d\n" % result.returncode))
        for folder, _, names in sorted(os.walk(out)):
            for file_name in sorted(names):
                path = os.path.join(folder, file_name)
                with open(path, "rb") as f:
                    files.append(("gallery/" + os.path.relpath(path, out), mask(f.read())))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return files


def main():
    return check_or_record(collect(), RECORDED, "recorded outputs", "no longer written")


if __name__ == "__main__":
    sys.exit(main())

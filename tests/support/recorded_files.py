"""Files a test makes, held byte for byte against those recorded in a folder of the tree, or recorded there afresh
(--record, after a deliberate change)."""
import os
import shutil
import sys


def check_or_record(files, recorded, noun, unasked):
    """files: (name, bytes) pairs. With --record, recorded is written afresh with them; else each is compared with
    its recorded file, one line per difference (the first differing byte, with what surrounds it) and per recorded
    file no longer made ("recorded, <unasked>"), then a count of the identical <noun>. The exit status."""
    if "--record" in sys.argv:
        shutil.rmtree(recorded, ignore_errors=True)
        files.append((".gitattributes", b"* -text\n"))  # raw bytes, CR LF included, on every checkout
        for name, data in files:
            path = os.path.join(recorded, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        print("recorded %d files in %s" % (len(files), recorded))
        return 0
    differing = []
    identical = 0
    for name, data in files:
        try:
            with open(os.path.join(recorded, name), "rb") as f:
                expected = f.read()
        except FileNotFoundError:
            differing.append("%s: not recorded" % name)
            continue
        if data != expected:
            at = next((i for i in range(min(len(data), len(expected))) if data[i] != expected[i]),
                      min(len(data), len(expected)))
            differing.append("%s: differs at byte %d: recorded %r, now %r" %
                             (name, at, expected[max(0, at - 40):at + 80], data[max(0, at - 40):at + 80]))
        else:
            identical += 1
    on_file = sorted(os.path.relpath(os.path.join(d, f), recorded) for d, _, fs in os.walk(recorded) for f in fs)
    for name in sorted(set(on_file) - {name for name, _ in files} - {".gitattributes"}):
        differing.append("%s: recorded, %s" % (name, unasked))
    for line in differing:
        print(line)
    print("%d of %d %s identical" % (identical, len(files), noun))
    return 1 if differing else 0

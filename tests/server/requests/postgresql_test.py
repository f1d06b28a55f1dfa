#!/usr/bin/env python3
"""Runs the store's tests against a real PostgreSQL server of their own: a fresh cluster in a temporary folder,
listening on a socket in that folder only (no port another program could hold), owned by the postgres user when
run as root (initdb refuses root), stopped at the end.

Usage: postgresql_test.py STORE_TEST_EXECUTABLE XML_OUTPUT
"""
import glob
import os
import shutil
import subprocess
import sys
import tempfile


def pg_bin(name):
    found = sorted(glob.glob(f"/usr/lib/postgresql/*/bin/{name}"))
    if not found:
        sys.exit(f"postgresql_test: {name} not found: install the postgresql package (./run setup test)")
    return found[-1]


def as_owner(argv):
    """The command as the cluster's owner: the postgres user when we are root."""
    if os.geteuid() == 0:
        return ["runuser", "-u", "postgres", "--"] + argv
    return argv


def main():
    executable, xml = sys.argv[1], sys.argv[2]
    folder = tempfile.mkdtemp(prefix="blockpage-pg-")
    data = os.path.join(folder, "data")
    log = os.path.join(folder, "server.log")
    if os.geteuid() == 0:
        shutil.chown(folder, "postgres", "postgres")
    pg_ctl = pg_bin("pg_ctl")
    options = f"-k {folder} -c listen_addresses='' -c fsync=off"
    started = False
    try:
        subprocess.run(as_owner([pg_bin("initdb"), "-D", data, "-A", "trust", "-U", "blockpage", "--no-sync"]),
                       check=True, stdout=subprocess.DEVNULL)
        subprocess.run(as_owner([pg_ctl, "-D", data, "-o", options, "-l", log, "-w", "-t", "60", "start"]),
                       check=True, stdout=subprocess.DEVNULL)
        started = True
        subprocess.run(as_owner([pg_bin("createdb"), "-h", folder, "-U", "blockpage", "requests"]), check=True)
        restart = os.path.join(folder, "restart.sh")
        with open(restart, "w") as script:
            script.write("#!/bin/sh\nexec " + " ".join(
                f"'{a}'" for a in as_owner([pg_ctl, "-D", data, "-o", options, "-l", log, "-w", "-t", "60",
                                            "-m", "fast", "restart"])) + " >/dev/null\n")
        os.chmod(restart, 0o755)
        env = dict(os.environ,
                   BLOCKPAGE_TEST_POSTGRESQL=f"postgresql://blockpage@/requests?host={folder}",
                   BLOCKPAGE_TEST_POSTGRESQL_RESTART=restart)
        status = subprocess.run([executable, f"--gtest_output=xml:{xml}"], env=env).returncode
    except subprocess.CalledProcessError as error:
        if os.path.exists(log):
            sys.stderr.write(open(log).read())
        sys.exit(f"postgresql_test: {error}")
    finally:
        if started:
            subprocess.run(as_owner([pg_ctl, "-D", data, "-m", "immediate", "-w", "stop"]),
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(folder, ignore_errors=True)
    sys.exit(status)


if __name__ == "__main__":
    main()

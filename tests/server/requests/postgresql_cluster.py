"""A PostgreSQL server of one's own: a fresh cluster in a temporary folder, listening on a socket in that folder only
(no port another program could hold), owned by the postgres user when run as root (initdb refuses root), with a
database "requests" of the user "blockpage"; stopped and removed at the end. For the store's tests and benchmarks.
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
        sys.exit(f"postgresql: {name} not found: install the postgresql package (./run setup test)")
    return found[-1]


def as_owner(argv):
    """The command as the cluster's owner: the postgres user when we are root."""
    if os.geteuid() == 0:
        return ["runuser", "-u", "postgres", "--"] + argv
    return argv


class Cluster:
    def __init__(self, fsync=False):
        self.folder = tempfile.mkdtemp(prefix="blockpage-pg-")
        self.data = os.path.join(self.folder, "data")
        self.log = os.path.join(self.folder, "server.log")
        if os.geteuid() == 0:
            shutil.chown(self.folder, "postgres", "postgres")
        self.options = f"-k {self.folder} -c listen_addresses='' -c fsync={'on' if fsync else 'off'}"
        self.uri = f"postgresql://blockpage@/requests?host={self.folder}"
        self.started = False
        try:
            subprocess.run(as_owner([pg_bin("initdb"), "-D", self.data, "-A", "trust", "-U", "blockpage",
                                     "--no-sync"]), check=True, stdout=subprocess.DEVNULL)
            self.pg_ctl("-l", self.log, "-w", "-t", "60", "start")
            self.started = True
            subprocess.run(as_owner([pg_bin("createdb"), "-h", self.folder, "-U", "blockpage", "requests"]),
                           check=True)
        except subprocess.CalledProcessError:
            if os.path.exists(self.log):
                sys.stderr.write(open(self.log).read())
            self.stop()
            raise

    def pg_ctl(self, *args):
        subprocess.run(as_owner([pg_bin("pg_ctl"), "-D", self.data, "-o", self.options, *args]), check=True,
                       stdout=subprocess.DEVNULL)

    def restart_command(self):
        """A shell command that restarts the server (fast shutdown)."""
        return " ".join(f"'{a}'" for a in as_owner([pg_bin("pg_ctl"), "-D", self.data, "-o", self.options, "-l",
                                                    self.log, "-w", "-t", "60", "-m", "fast", "restart"]))

    def stop(self):
        if self.started:
            subprocess.run(as_owner([pg_bin("pg_ctl"), "-D", self.data, "-m", "immediate", "-w", "stop"]),
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.started = False
        shutil.rmtree(self.folder, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

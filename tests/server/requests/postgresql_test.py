#!/usr/bin/env python3
"""Runs the store's tests against a real PostgreSQL server of their own (postgresql_cluster.Cluster), with a
command that restarts it for the row that restarts it under load.

Usage: postgresql_test.py STORE_TEST_EXECUTABLE XML_OUTPUT
"""
import os
import subprocess
import sys

from postgresql_cluster import Cluster


def main():
    executable, xml = sys.argv[1], sys.argv[2]
    with Cluster() as cluster:
        restart = os.path.join(cluster.folder, "restart.sh")
        with open(restart, "w") as script:
            script.write("#!/bin/sh\nexec " + cluster.restart_command() + " >/dev/null\n")
        os.chmod(restart, 0o755)
        env = dict(os.environ, BLOCKPAGE_TEST_POSTGRESQL=cluster.uri, BLOCKPAGE_TEST_POSTGRESQL_RESTART=restart)
        status = subprocess.run([executable, f"--gtest_output=xml:{xml}"], env=env).returncode
    sys.exit(status)


if __name__ == "__main__":
    main()

"""The equipment side given a host name that resolves to ::1 before 127.0.0.1 (as "localhost" does on
many machines) listens on its IPv4 address, so a host dialling 127.0.0.1 reaches it. The name is made
to resolve that way in a private mount namespace over a hosts file of the test's own; without root or
namespaces the test is skipped."""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

from hsms_support import Failures, Host, tool


def namespaces_work():
    if os.geteuid() != 0 or not shutil.which("unshare"):
        return False
    return subprocess.run(["unshare", "-m", "true"], capture_output=True).returncode == 0


def main():
    if not namespaces_work():
        print("SKIP: needs root and mount namespaces")
        return 77
    failures = Failures()
    home = tempfile.mkdtemp(prefix="vorn-hsms-name-")
    try:
        hosts = os.path.join(home, "hosts")
        with open(hosts, "w") as f:
            f.write("::1 localhost\n127.0.0.1 localhost\n")
        env = dict(os.environ, HOME=home, VORN_PIPE_DIR=os.path.join(home, "pipe"))
        script = 'mount --bind "$1" /etc/hosts && exec "$2" passive --address localhost --port 0 --quiet --no-hook'
        proc = subprocess.Popen(["unshare", "-m", "sh", "-c", script, "sh", hosts, tool("vorn-hsms")],
                                env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            line = proc.stdout.readline()
            m = re.match(r"listening on localhost:(\d+)$", line.strip())
            failures.check(m is not None, "vorn-hsms did not start: %r" % line)
            if m:
                try:
                    host = Host(int(m.group(1)))
                    host.select()
                    host.close()
                except OSError as e:
                    failures.check(False, "a host dialling 127.0.0.1 was not served: %s" % e)
        finally:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(15)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
            failures.check(proc.returncode == 0, "vorn-hsms ended with %s: %s" % (proc.returncode, proc.stderr.read()))
    finally:
        shutil.rmtree(home, ignore_errors=True)
    return failures.report()


if __name__ == "__main__":
    sys.exit(main())

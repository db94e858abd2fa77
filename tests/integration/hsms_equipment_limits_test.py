"""System limits reached while vorn-hsms serves: an engine log that reaches the file-size limit
neither ends the process nor holds up the replies, and logging resumes once the limit is raised."""

import glob
import os
import resource
import subprocess
import sys
import time

from hsms_support import Equipment, Failures, Host, header


def log_text(eq):
    """The engine log as text (a line cut short by the limit is no JSON)."""
    text = ""
    for name in sorted(glob.glob(os.path.join(eq.log_folder, "*.log"))):
        with open(name, encoding="utf-8", errors="replace") as f:
            text += f.read()
    return text


def log_size(eq):
    return sum(os.path.getsize(n) for n in glob.glob(os.path.join(eq.log_folder, "*.log")))


def are_you_online(host, system):
    """An S1F1 and whether its S1F2 comes back with the same system bytes."""
    host.send(header(0, 0x81, 1, 0, system))
    reply = host.read_frame()
    return reply is not None and reply[6:8] == b"\x01\x02" and reply[10:14] == system.to_bytes(4, "big")


def log_file_limit(check):
    # The lines the log cannot take go to standard error, which nobody reads here.
    eq = Equipment("--no-hook", stderr=subprocess.DEVNULL)
    try:
        host = Host(eq.port)
        host.select()
        limit = log_size(eq) + 8192
        hard = resource.prlimit(eq.proc.pid, resource.RLIMIT_FSIZE)[1]
        resource.prlimit(eq.proc.pid, resource.RLIMIT_FSIZE, (limit, hard))
        answered = 0
        try:
            for i in range(300):
                if not are_you_online(host, 0x1000 + i):
                    break
                answered += 1
        except OSError:
            pass
        check(answered == 300, "every request is answered past the log's limit (%d of 300)" % answered)
        check(log_size(eq) == limit, "the log reached its limit (%d of %d bytes)" % (log_size(eq), limit))
        check(eq.alive(), "vorn-hsms is still running")
        if not eq.alive():
            return

        resource.prlimit(eq.proc.pid, resource.RLIMIT_FSIZE, (hard, hard))
        check(are_you_online(host, 0xABCDE), "a request after the limit went is answered")
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline and 'SystemBytes":"000ABCDE"' not in log_text(eq):
            time.sleep(0.05)
        check('SystemBytes":"000ABCDE"' in log_text(eq), "logging resumes once the limit is raised")
        host.close()
    finally:
        code = eq.stop()
        eq.close()
    check(code == 0, "vorn-hsms ends cleanly (%r)" % code)


def main():
    failures = Failures()
    log_file_limit(failures.check)
    return failures.report()


if __name__ == "__main__":
    sys.exit(main())

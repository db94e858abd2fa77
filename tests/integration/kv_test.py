#!/usr/bin/python3
"""Two processes on one store file: the second waits for the first or gives "timeout"; a process
killed in the middle of a large update leaves the last committed state, and its lock goes with it."""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from check_support import check, failures, report

BIN = os.environ.get("VORN_BIN_DIR", "")
KVLOAD = os.path.join(BIN, "vorn-kvload") if BIN else shutil.which("vorn-kvload")
KVDUMP = os.path.join(BIN, "vorn-kvdump") if BIN else shutil.which("vorn-kvdump")

def start(*args):
    return subprocess.Popen([KVLOAD, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)


def expect_line(proc, want):
    line = proc.stdout.readline().decode().strip()
    check(line == want, f"expected {want!r}, got {line!r}")


def dump(path, *extra):
    return subprocess.run([KVDUMP, *extra, path], capture_output=True, timeout=60)


def main():
    work = tempfile.mkdtemp(prefix="vorn-kv-")
    try:
        store = os.path.join(work, ".pd")

        # A holds the file open; B (no time-out) waits for it; C and a read-only dump time out.
        a = start("--hold", store, "a", "10")
        for want in ("opened", "committed", "holding"):
            expect_line(a, want)
        b = start(store, "b/nested", "5")
        time.sleep(0.5)
        check(b.poll() is None, "B did not wait for A")
        c = subprocess.run([KVLOAD, "--timeout", "200", store, "c", "1"], capture_output=True, timeout=60)
        check(c.returncode == 1, f"C exit code {c.returncode}")
        check(c.stderr.decode().strip() == "vorn-kvload: timeout", f"C said {c.stderr!r}")
        check(c.stdout == b"", "C opened the held file")
        d = dump(store, "--timeout", "200")
        check(d.returncode == 1 and b"timeout" in d.stderr, f"dump during hold: {d.returncode} {d.stderr!r}")
        check(b.poll() is None, "B finished while A held the file")

        a.stdin.write(b"\n")
        a.stdin.flush()
        expect_line(a, "closed")
        check(a.wait(timeout=60) == 0, "A failed")
        out, err = b.communicate(timeout=60)
        check(b.returncode == 0, f"B failed: {err!r}")
        check(out.decode().split() == ["opened", "committed", "closed"], f"B said {out!r}")

        committed = dump(store)
        check(committed.returncode == 0, f"dump failed: {committed.stderr!r}")
        lines = committed.stdout.decode().splitlines()
        want = [f"a\tk{i:08d}\tv{i}" for i in range(10)] + [f"b/nested\tk{i:08d}\tv{i}" for i in range(5)]
        check(lines == want, f"dump after both: {lines!r}")

        # K is killed in the middle of a large update: nothing of it is in the file afterwards.
        k = start("--stall-after", "150000", "--value", "x" * 100, store, "big", "200000")
        expect_line(k, "opened")
        expect_line(k, "stalled")
        k.send_signal(signal.SIGKILL)
        k.wait(timeout=60)
        check(k.returncode == -signal.SIGKILL, f"K exit {k.returncode}")
        after = dump(store)
        check(after.returncode == 0 and after.stdout == committed.stdout, "state after kill differs")

        # The killed process's lock is gone: a new writer opens at once, and the file is sound.
        e = subprocess.run([KVLOAD, "--timeout", "5000", store, "after", "1"], capture_output=True, timeout=60)
        check(e.returncode == 0, f"writer after kill failed: {e.stderr!r}")
        final = dump(store).stdout.decode().splitlines()
        check(final == want[:10] + ["after\tk00000000\tv0"] + want[10:], f"final dump: {final!r}")
        check(sorted(os.listdir(work)) == [".pd"], f"files beside the store: {os.listdir(work)!r}")
    finally:
        shutil.rmtree(work, ignore_errors=True)

    return report()


if __name__ == "__main__":
    sys.exit(main())

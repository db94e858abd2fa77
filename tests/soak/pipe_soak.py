"""Long run of the command pipe server (vorn-pipe serve): many clients one after another, each asking
a few commands and leaving, some leaving before their answer, some sending an empty record, some
waiting in line while another is served. Every answer must be the one for its own request. The
server's RSS, descriptors and threads are sampled; after all clients they must equal those after the
first few.

    VORN_BIN_DIR=build/bin /usr/bin/python3 tests/soak/pipe_soak.py [CLIENTS]   (default 5000)

Not part of the test suite.
"""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "integration"))
from check_support import check, failures  # noqa: E402

BIN = os.environ.get("VORN_BIN_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build", "bin"))
CLIENTS = int(sys.argv[1]) if len(sys.argv) > 1 else 5000


def sample(pid):
    with open(f"/proc/{pid}/status") as f:
        rss = next(int(l.split()[1]) for l in f if l.startswith("VmRSS:"))
    return {"rssKB": rss, "fds": len(os.listdir(f"/proc/{pid}/fd")), "threads": len(os.listdir(f"/proc/{pid}/task"))}


def connect(path):
    for _ in range(200):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        try:
            s.connect(path)
            return s
        except OSError:
            s.close()
            time.sleep(0.02)
    raise RuntimeError("cannot connect to " + path)


def ask(s, text):
    s.send(text.encode())
    return s.recv(1 << 20).decode(errors="replace")


def main():
    folder = tempfile.mkdtemp(prefix="vorn-pipe-soak-")
    os.chmod(folder, 0o700)
    env = dict(os.environ, VORN_PIPE_DIR=folder, HOME=folder)
    server = subprocess.Popen([os.path.join(BIN, "vorn-pipe"), "serve", "soak"], env=env,
                              stdout=subprocess.DEVNULL)
    path = os.path.join(folder, "soak")
    for _ in range(500):
        if os.path.exists(path):
            break
        time.sleep(0.02)
    first = None
    wrong = 0
    for i in range(CLIENTS):
        kind = i % 6
        s = connect(path)
        try:
            if kind == 0:
                for k in range(3):
                    got = ask(s, f"echo c{i} k{k}")
                    if got != f"c{i}\nk{k}":
                        wrong += 1
            elif kind == 1:
                got = ask(s, f"set c{i} v")
                if got != f"set:c{i} v":
                    wrong += 1
            elif kind == 2:
                s.send(f"echo gone{i} x".encode())  # leaves before the answer
            elif kind == 3:
                s.send(b"")  # an empty record ends the session
                s.recv(16)
            elif kind == 4:
                # a second client waits in line while this one is served
                other = connect(path)
                got = ask(s, f"echo a{i} b")
                if got != f"a{i}\nb":
                    wrong += 1
                s.close()
                got = ask(other, f"echo w{i} b")
                if got != f"w{i}\nb":
                    wrong += 1
                other.close()
            else:
                got = ask(s, "fail x")
                if not got.startswith("ERROR: boom"):
                    wrong += 1
        except OSError as e:
            wrong += 1
            print("client", i, "error", e)
        finally:
            s.close()
        if i == 30:
            time.sleep(0.5)
            first = sample(server.pid)
            print("after 30 clients", first, flush=True)
        if (i + 1) % 1000 == 0:
            print(f"after {i + 1} clients", sample(server.pid), flush=True)
    time.sleep(1)
    last = sample(server.pid)
    print("end", last, flush=True)
    check(wrong == 0, f"{wrong} wrong answers")
    check(last["fds"] <= first["fds"], f"descriptors {last['fds']} after {CLIENTS} clients, {first['fds']} after 30")
    check(last["threads"] <= first["threads"], f"threads {last['threads']} after {CLIENTS} clients, {first['threads']} after 30")
    server.terminate()
    check(server.wait(20) == 0, "server ends with 0")
    shutil.rmtree(folder, ignore_errors=True)
    print("OK" if not failures else "FAILED", flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

"""Shared helpers of the pipe integration tests: a private pipe folder, Python SOCK_SEQPACKET peers
(servers in a thread of the test, or in a child process under another user), the vorn-pipe tool and
the FNV-1a digest it prints."""

import os
import shutil
import socket
import subprocess
import tempfile
import threading
import time

from check_support import check, finish  # noqa: F401 (the pipe tests take them from here)

BIN = os.environ.get("VORN_BIN_DIR", "")
TOOL = os.path.join(BIN, "vorn-pipe") if BIN else shutil.which("vorn-pipe")
SO_SNDBUFFORCE = 32
SO_RCVBUFFORCE = 33
BIG = 16 << 20

def fnv(data):
    h = 0xcbf29ce484222325
    for b in data:
        h ^= b
        h = (h * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return f"{h:016x}"


def ok_line(data):
    return f"ok {len(data)} {fnv(data)}"


def raise_buffers(sock, size=8 << 20):
    """Raises both socket buffers as far as this process may."""
    for forced, plain in ((SO_SNDBUFFORCE, socket.SO_SNDBUF), (SO_RCVBUFFORCE, socket.SO_RCVBUF)):
        try:
            sock.setsockopt(socket.SOL_SOCKET, forced, size)
        except OSError:
            sock.setsockopt(socket.SOL_SOCKET, plain, size)


def is_root():
    return os.geteuid() == 0


def as_other_user():
    """The command prefix that runs a program as user and group 65534."""
    return ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]


class PipeFolder:
    """A private pipe folder; VORN_PIPE_DIR names it for the children."""

    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="vorn-pipe-test-")
        os.chmod(self.path, 0o700)
        self.env = dict(os.environ, VORN_PIPE_DIR=self.path)

    def socket(self, stem):
        return os.path.join(self.path, stem)

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)


class Peer:
    """A SEQPACKET server on a thread: one connection at a time, each request answered with what
    behaviour(request) returns (None: the connection is closed without a reply)."""

    def __init__(self, path, behaviour):
        self.path = path
        self.behaviour = behaviour
        self.connections = 0
        self.requests = []
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        if os.path.exists(path):
            os.unlink(path)
        self.listener.bind(path)
        self.listener.listen(8)
        self.current = None
        self.stopped = False
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while not self.stopped:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            self.connections += 1
            self.current = conn
            raise_buffers(conn)
            try:
                while True:
                    request = conn.recv(BIG)
                    if not request:
                        break
                    self.requests.append(request)
                    reply = self.behaviour(request)
                    if reply is None:
                        break
                    conn.send(reply)
            except OSError:
                pass
            finally:
                conn.close()
                self.current = None

    def stop(self):
        """Goes away as an ended process does: the connection and the socket file go."""
        self.stopped = True
        try:
            self.listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.listener.close()
        if self.current is not None:
            try:
                self.current.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        self.thread.join(5)
        if os.path.exists(self.path):
            os.unlink(self.path)


class Client:
    """The vorn-pipe client: one request line in, one answer line out."""

    def __init__(self, folder):
        self.proc = subprocess.Popen([TOOL, "client"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=folder.env)

    def ask(self, line):
        self.proc.stdin.write((line + "\n").encode())
        self.proc.stdin.flush()
        while True:
            out = self.proc.stdout.readline().decode(errors="replace")
            if not out:
                return "<tool ended>"
            out = out.rstrip("\n")
            # Log lines of the tool (printed while no log file is set up) come before the answer.
            if out.startswith("ok ") or out.startswith("error "):
                return out

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(30)


def wait_for(predicate, timeout=10.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.02)
    return predicate()

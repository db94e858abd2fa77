"""Shared pieces of the HSMS equipment tests: vorn-hsms in a temporary home, a raw host end that sends
and reads frames, the engine log lines and the golden table of default replies."""

import csv
import glob
import json
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import threading
import time

BIN = os.environ.get("VORN_BIN_DIR", "")
HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "fixtures")


def tool(name):
    return os.path.join(BIN, name) if BIN else name


def read_exactly(sock, n):
    """The next n bytes of the stream; None when it ends before them."""
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def header(session, stream_byte, function, stype, system, ptype=0):
    return struct.pack(">HBBBBI", session, stream_byte, function, ptype, stype, system)


def frame(head, body=b""):
    return struct.pack(">I", len(head) + len(body)) + head + body


class Equipment:
    """vorn-hsms passive on a free port of 127.0.0.1; the engine log lives in its own home."""

    def __init__(self, *args, env=None, stderr=subprocess.PIPE):
        """stderr: where the process's standard error goes (the lines a log that cannot be written
        sends there fill a pipe nobody reads)."""
        self.home = tempfile.mkdtemp(prefix="vorn-hsms-")
        self.pipe_dir = os.path.join(self.home, "pipe")
        env = dict(os.environ, **(env or {}), HOME=self.home, VORN_PIPE_DIR=self.pipe_dir)
        self.proc = subprocess.Popen([tool("vorn-hsms"), "passive", "--address", "127.0.0.1", "--port", "0",
                                      "--quiet", *args],
                                     env=env, stdout=subprocess.PIPE, stderr=stderr, text=True)
        line = self.proc.stdout.readline()
        m = re.match(r"listening on 127\.0\.0\.1:(\d+)$", line.strip())
        if not m:
            self.proc.kill()
            raise RuntimeError("vorn-hsms did not start: %r %s" % (line, self.proc.stderr.read() if self.proc.stderr else ""))
        self.port = int(m.group(1))
        self.log_folder = os.path.join(self.home, "APPDATA", "Local", "vorn", "logs", "hsms")

    def alive(self):
        return self.proc.poll() is None

    def lines(self):
        out = []
        for name in sorted(glob.glob(os.path.join(self.log_folder, "*.log"))):
            with open(name, encoding="utf-8") as f:
                out += [json.loads(l) for l in f if l.strip()]
        return out

    def messages(self):
        return [l["message"] for l in self.lines()]

    def wait_line(self, predicate, seconds=15):
        """The first log line for which predicate(line) holds, waiting for it."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            for l in self.lines():
                if predicate(l):
                    return l
            time.sleep(0.02)
        return None

    def wait_message(self, text, seconds=15):
        return self.wait_line(lambda l: l["message"] == text, seconds)

    def stop(self):
        """SIGTERM; the exit status (0 for a clean end)."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        return self.proc.returncode

    def close(self):
        self.stop()
        shutil.rmtree(self.home, ignore_errors=True)


class Host:
    """A raw host end of a link."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def send_raw(self, data):
        self.sock.sendall(data)

    def send(self, head, body=b""):
        self.sock.sendall(frame(head, body))

    def read_exactly(self, n, seconds=10):
        self.sock.settimeout(seconds)
        return read_exactly(self.sock, n)

    def read_frame(self, seconds=10):
        """The next frame with its length field; None at the end of the stream."""
        try:
            length = self.read_exactly(4, seconds)
            if length is None:
                return None
            rest = self.read_exactly(struct.unpack(">I", length)[0], seconds)
            return None if rest is None else length + rest
        except socket.timeout:
            return None

    def select(self, system=1):
        self.send(header(0xFFFF, 0, 0, 1, system))
        rsp = self.read_frame()
        assert rsp is not None and rsp[9] == 2, rsp

    def linktest(self, system):
        """A Linktest exchange; the frame read first (the Linktest.rsp when nothing else was pending)."""
        self.send(header(0xFFFF, 0, 0, 5, system))
        return self.read_frame()

    def closed(self, seconds=15):
        """True when the other end closes the stream within the time (pending bytes are skipped)."""
        self.sock.settimeout(seconds)
        try:
            while True:
                if not self.sock.recv(65536):
                    return True
        except socket.timeout:
            return False
        except OSError:
            return True

    def close(self):
        self.sock.close()


def linktest_rsp(system):
    return frame(header(0xFFFF, 0, 0, 6, system))


def fixture_rows():
    """The rows of the golden table of default replies."""
    path = os.path.join(FIXTURES, "responders", "default_replies.tsv")
    with open(path, encoding="utf-8", newline="") as f:
        rows = list(csv.DictReader(f, delimiter="\t", quoting=csv.QUOTE_NONE))
    for r in rows:
        r["stream"] = int(r["stream"])
        r["function"] = int(r["function"])
        r["reply"] = int(r["reply"]) if r["reply"] else 0
    return rows


class Failures:
    def __init__(self):
        self.items = []
        self.lock = threading.Lock()

    def check(self, cond, what):
        if not cond:
            with self.lock:
                self.items.append(what)

    def report(self):
        for f in self.items:
            print("FAIL: " + f)
        if not self.items:
            print("OK")
        return 1 if self.items else 0

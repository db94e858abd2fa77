"""The host side of the HSMS link (`vorn-hsms active`) against real and scripted equipment.

Equipment peers: the npm package secs4js (hsms_host_peer.mjs), our own equipment side
(`vorn-hsms passive`), and small scripted TCP peers that refuse, stay silent, answer late or send
garbage. The host runs with its log in a temporary folder, which the checks read back.
"""

import datetime
import glob
import json
import os
import queue
import resource
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

from check_support import check, report
from hsms_support import read_exactly
from port_support import free_port

HERE = os.path.dirname(os.path.abspath(__file__))
BIN = os.environ.get("VORN_BIN_DIR", os.path.join(HERE, "..", "..", "build", "bin"))
TOOL = os.path.join(BIN, "vorn-hsms")
WAIT = 40  # bound of every wait, in seconds

class Proc:
    """A child process whose standard output is read line by line."""

    def __init__(self, args, env, cwd=None):
        self.lines = queue.Queue()
        self.seen = []
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, env=env, cwd=cwd, text=True, bufsize=1)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def expect(self, prefix, timeout=WAIT):
        """The next line starting with prefix (earlier lines are kept in seen); None on time-out or end."""
        until = time.monotonic() + timeout
        while True:
            left = until - time.monotonic()
            if left <= 0:
                return None
            try:
                line = self.lines.get(timeout=left)
            except queue.Empty:
                return None
            if line is None:
                self.lines.put(None)
                return None
            self.seen.append(line)
            if line.startswith(prefix):
                return line

    def send(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def ask(self, command, prefix=("reply", "error", "sent", "linktest", "status"), timeout=WAIT):
        self.send(command)
        until = time.monotonic() + timeout
        while time.monotonic() < until:
            line = self.expect("", until - time.monotonic())
            if line is None:
                return None
            if line.startswith(prefix):
                return line
        return None

    def stop(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.close()
            except OSError:
                pass
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class Host:
    """vorn-hsms active with a .gem of its own and its log in a temporary folder."""

    def __init__(self, root, name, gem):
        self.logdir = os.path.join(root, name + "-logs")
        os.makedirs(self.logdir)
        settings = {"Mode": "active", "T3": 45, "T5": 1, "T6": 5, "MaxRetriesCount": 5, "RetryDelaySec": 1,
                    "LogDir": self.logdir}
        settings.update(gem)
        self.gem = os.path.join(root, name + ".gem")
        with open(self.gem, "w") as f:
            for key, value in settings.items():
                f.write(f"{key}={value}\n")
        env = dict(os.environ, HOME=root)
        self.proc = Proc([TOOL, "active", "--gem", self.gem, "--quiet"], env)

    def log(self):
        out = []
        for path in sorted(glob.glob(os.path.join(self.logdir, "hsms.*.log"))):
            with open(path) as f:
                for line in f:
                    if line.strip():
                        out.append(json.loads(line))
        return out

    def wait_log(self, message, timeout=WAIT, **fields):
        return self.wait_line(lambda line: line.get("message") == message, timeout, **fields)

    def wait_line(self, match, timeout=WAIT, **fields):
        until = time.monotonic() + timeout
        while time.monotonic() < until:
            for line in self.log():
                if match(line) and all(line.get(k) == v for k, v in fields.items()):
                    return line
            time.sleep(0.05)
        return None

    def stop(self):
        self.proc.stop()


# ---------------------------------------------------------------------------------------------
# HSMS bytes for the scripted peers

def frame(session, stream_byte, function, stype, system_bytes, body=b""):
    header = struct.pack(">HBBBBI", session, stream_byte, function, 0, stype, system_bytes)
    return struct.pack(">I", len(header) + len(body)) + header + body


def read_frame(conn):
    """(session, stream byte, function, stype, system bytes, body) or None at the end of the stream."""
    length = read_exactly(conn, 4)
    if length is None:
        return None
    message = read_exactly(conn, struct.unpack(">I", length)[0])
    if message is None:
        return None
    session, stream_byte, function, _, stype, system_bytes = struct.unpack(">HBBBBI", message[:10])
    return session, stream_byte, function, stype, system_bytes, message[10:]


def s1f14_body(commack):
    return (b"\x01\x02" + b"\x21\x01" + bytes([commack]) + b"\x01\x02" + b"\x41\x02EQ" + b"\x41\x031.0")


class ScriptPeer:
    """A listener whose connections are served, one after the other, by script(conn, index)."""

    def __init__(self, script):
        self.script = script
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(4)
        self.port = self.sock.getsockname()[1]
        self.accepted = 0
        self.events = queue.Queue()
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            index = self.accepted
            self.accepted += 1
            with conn:
                conn.settimeout(WAIT)
                try:
                    self.script(self, conn, index)
                except (OSError, TypeError):
                    pass

    def collect(self, events, last):
        """Appends the scripts' events to `events` until `last` is among them or WAIT has passed."""
        until = time.monotonic() + WAIT
        while last not in events and time.monotonic() < until:
            try:
                events.append(self.events.get(timeout=1))
            except queue.Empty:
                pass

    def close(self):
        self.sock.close()


def handshake(conn, select_status=0, commack=0, s1f14_delay=0.0):
    """Answers Select.req and S1F13; False when the host went away first."""
    while True:
        got = read_frame(conn)
        if got is None:
            return False
        session, stream_byte, function, stype, sb, _ = got
        if stype == 1:
            conn.sendall(frame(session, 0, select_status, 2, sb))
            if select_status != 0:
                continue
        elif stype == 5:
            conn.sendall(frame(0xFFFF, 0, 0, 6, sb))
        elif stype == 0 and stream_byte & 0x7F == 1 and function == 13:
            time.sleep(s1f14_delay)
            conn.sendall(frame(session, 1, 14, 0, sb, s1f14_body(commack)))
            return True


def serve_rest(conn, s1f2_delay=0.0, s1f2_body=b"\x01\x00", s1f1_bodies=None):
    """Answers Linktest.req and S1F1 (after s1f2_delay seconds) until the host goes away; the bodies of
    the S1F1 read go to s1f1_bodies when given."""
    while True:
        got = read_frame(conn)
        if got is None:
            return
        session, stream_byte, function, stype, sb, body = got
        if stype == 5:
            conn.sendall(frame(0xFFFF, 0, 0, 6, sb))
        elif stype == 0 and stream_byte & 0x7F == 1 and function == 1:
            if s1f1_bodies is not None:
                s1f1_bodies.put(body)
            time.sleep(s1f2_delay)
            conn.sendall(frame(session, 1, 2, 0, sb, s1f2_body))


# ---------------------------------------------------------------------------------------------
# Scenarios

def exchange(host, peer_name, mdln):
    """The common checks once the host is online."""
    check(host.wait_log("STATE", before="OFFLINE", after="ONLINE") is not None, f"{peer_name}: online")
    reply = host.proc.ask("send 1 1")
    check(reply is not None and reply.startswith("reply S1F2") and mdln in reply, f"{peer_name}: S1F1/S1F2: {reply}")
    sent = host.wait_line(lambda line: line.get("message", "").startswith("SEND ("), Stream=1, Function=1)
    if check(sent is not None, f"{peer_name}: send line"):
        check(sent.get("SystemBytes", "") != "", f"{peer_name}: system bytes logged")
    check(host.wait_log("Receive", expectedStream=1, expectedFunction=2) is not None, f"{peer_name}: reply matched")
    check(host.proc.ask("linktest") == "linktest ok", f"{peer_name}: host linktest")


def scenario_secs4js(root):
    port = free_port()
    env = dict(os.environ, HOME=root)
    peer = Proc(["node", os.path.join(HERE, "hsms_host_peer.mjs"), str(port)], env, cwd=root)
    check(peer.expect("listening") is not None, "secs4js: listening")
    host = Host(root, "secs4js", {"Listen": f"127.0.0.1:{port}", "DeviceID": 1})
    try:
        check(host.proc.expect("online") is not None, f"secs4js: host online: {host.proc.seen}")
        check(peer.expect("recv S1F13") is not None, "secs4js: S1F13 seen by the equipment")
        check(host.wait_line(lambda line: line.get("message", "").startswith("RECV ("), COMMACK=0, MDLN="PEER-EQ",
                             SOFTREV="4.7") is not None, "secs4js: S1F14 read")
        exchange(host, "secs4js", "PEER-EQ")
        # The equipment saw the S1F1 under the system bytes the host logged and matched the reply on.
        seen = peer.expect("recv S1F1")
        sent = host.wait_line(lambda line: line.get("message", "").startswith("SEND ("), Stream=1, Function=1)
        check(seen is not None and sent is not None and int(seen.split()[2]) == int(sent["SystemBytes"], 16),
              f"secs4js: system bytes {seen} / {sent}")
        peer.send("linktest")
        check(peer.expect("linktest") == "linktest ok", "secs4js: equipment linktest answered")
        check(host.wait_log("SEND Linktest.Rsp") is not None, "secs4js: Linktest.rsp logged")
        peer.send("event")
        queued = host.proc.expect("queued S6F11")
        check(queued is not None, "secs4js: S6F11 queued")

        # The equipment restarts: the session reconnects by itself.
        peer.send("quit")
        peer.proc.wait(timeout=10)
        check(host.wait_log("Connection lost, reconnecting") is not None, "secs4js: loss seen")
        peer = Proc(["node", os.path.join(HERE, "hsms_host_peer.mjs"), str(port)], env, cwd=root)
        check(peer.expect("listening") is not None, "secs4js: listening again")
        check(host.wait_log("RECONNECT", action="success") is not None, "secs4js: reconnected")
        reply = host.proc.ask("send 1 1")
        check(reply is not None and reply.startswith("reply S1F2"), f"secs4js: S1F1 after reconnect: {reply}")
    finally:
        host.stop()
        peer.stop()


def scenario_own_equipment(root):
    port = free_port()
    env = dict(os.environ, HOME=root)
    equipment = Proc([TOOL, "passive", "--port", str(port), "--no-hook", "--quiet"], env)
    check(equipment.expect("listening on") is not None, "own: equipment listening")
    host = Host(root, "own", {"Listen": f"127.0.0.1:{port}"})
    try:
        check(host.proc.expect("online") is not None, f"own: host online: {host.proc.seen}")
        exchange(host, "own", "<L")
        # The equipment's own linktest (every LINKTESTINTERVAL, 30 s by default) is answered.
        check(host.wait_log("SEND Linktest.Rsp", timeout=45) is not None, "own: equipment linktest answered")

        equipment.proc.terminate()
        equipment.proc.wait(timeout=10)
        check(host.wait_log("Connection lost, reconnecting") is not None, "own: loss seen")
        equipment = Proc([TOOL, "passive", "--port", str(port), "--no-hook", "--quiet"], env)
        check(equipment.expect("listening on") is not None, "own: equipment listening again")
        check(host.wait_log("RECONNECT", action="success") is not None, "own: reconnected")
        reply = host.proc.ask("send 1 1")
        check(reply is not None and reply.startswith("reply S1F2"), f"own: S1F1 after reconnect: {reply}")
    finally:
        host.stop()
        equipment.stop()


def scenario_no_equipment(root):
    port = free_port()
    host = Host(root, "none", {"Listen": f"127.0.0.1:{port}", "MaxRetriesCount": 2, "RetryDelaySec": 1})
    line = host.proc.expect("error:")
    expected = (f"error: failed to establish initial connection after 2 attempts: failed to connect: "
                f"dial tcp 127.0.0.1:{port}: connect: Connection refused")
    check(line == expected, f"none: final error: {line}")
    check(host.proc.proc.wait(timeout=10) == 1, "none: exit code 1")
    lines = host.log()
    retries = [l.get("attempt") for l in lines if l.get("message") == "CONNECT" and l.get("action") == "retry"]
    check(retries == [0, 1], f"none: retry lines {retries}")
    # MaxRetriesCount + 1 dials, RetryDelaySec apart.
    dials = [datetime.datetime.fromisoformat(l["timestamp"]) for l in lines
             if l.get("message") == "CONNECT" and l.get("action") == "connect"]
    check(len(dials) == 3, f"none: dials {len(dials)}")
    gaps = [(b - a).total_seconds() for a, b in zip(dials, dials[1:])]
    check(all(0.95 <= gap < 5 for gap in gaps), f"none: gaps between dials {gaps}")
    refusals = [l for l in lines if l.get("message") == "CONNECT" and l.get("level") == "error"]
    check(len(refusals) == 3 and all(l.get("ENDPOINT") == f"tcp: permission denied (PASIVE:127.0.0.1:{port})"
                                     for l in refusals), f"none: refusal lines {refusals}")


def start_failure(root, name, script, gem, expected):
    peer = ScriptPeer(script)
    settings = {"Listen": f"127.0.0.1:{peer.port}", "MaxRetriesCount": 0}
    settings.update(gem)
    host = Host(root, name, settings)
    try:
        line = host.proc.expect("error:")
        check(line == "error: failed to establish initial connection after 0 attempts: " + expected,
              f"{name}: {line}")
        check(host.proc.proc.wait(timeout=10) == 1, f"{name}: exit code")
    finally:
        host.stop()
        peer.close()


def scenario_bad_starts(root):
    start_failure(root, "refuse", lambda p, c, i: handshake(c, select_status=2), {},
                  "failed to send Select.Request: select failed with status: 2")
    start_failure(root, "silent", lambda p, c, i: read_exactly(c, 1 << 20), {"T6": 1},
                  "failed to send Select.Request: T6 timeout: no Select.Response received")
    start_failure(root, "late", lambda p, c, i: handshake(c, s1f14_delay=2.0), {"T3": 1},
                  "failed to establish communications: T3 timeout: no S1F14 response received")
    start_failure(root, "commack", lambda p, c, i: handshake(c, commack=1), {},
                  "failed to establish communications: establish communications refused: COMMACK=1")


def scenario_late_reply(root):
    """An S1F2 after T3: the send fails with the T3 error and the late reply is queued."""

    def script(peer, conn, index):
        if handshake(conn):
            serve_rest(conn, s1f2_delay=2.0, s1f2_body=b"\x01\x01\x41\x04late", s1f1_bodies=peer.events)

    peer = ScriptPeer(script)
    host = Host(root, "late-reply", {"Listen": f"127.0.0.1:{peer.port}", "T3": 1})
    try:
        check(host.proc.expect("online") is not None, "late reply: online")
        reply = host.proc.ask("send 1 1")
        check(reply == "error: T3 timeout: no response Recv for S1F1", f"late reply: {reply}")
        # "send 1 1" without an item: the S1F1 goes out without a body.
        try:
            body = peer.events.get(timeout=WAIT)
        except queue.Empty:
            body = None
        check(body == b"", f"late reply: S1F1 body {body!r}")
        queued = host.proc.expect("queued S1F2")
        check(queued == 'queued S1F2 <L [1] <A [4] "late">>', f"late reply: queued {queued}")
        check(host.proc.ask("status") == "status connected=1 selected=1 online=1", "late reply: still online")
    finally:
        host.stop()
        peer.close()


def scenario_thread_shortage(root):
    """A reconnect whose tasks cannot be started (the host's address space is used up) fails like any
    connect; once there is room again the session reconnects by itself."""
    drop = threading.Event()

    def script(peer, conn, index):
        if index == 0:
            if handshake(conn):
                drop.wait(WAIT)
            return
        if index == 1:
            peer.events.put("connect during the shortage")
            while read_frame(conn) is not None:
                pass
            peer.events.put("closed by host")
            return
        if handshake(conn):
            peer.events.put("reconnected")
            serve_rest(conn)

    peer = ScriptPeer(script)
    host = Host(root, "shortage", {"Listen": f"127.0.0.1:{peer.port}", "MaxRetriesCount": 1})
    pid = host.proc.proc.pid
    try:
        check(host.proc.expect("online") is not None, "shortage: online")
        with open(f"/proc/{pid}/status") as f:
            size = next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmSize:"))
        # Room for no further task stack.
        resource.prlimit(pid, resource.RLIMIT_AS, (size + (4 << 20), resource.RLIM_INFINITY))
        drop.set()
        events = []
        peer.collect(events, "closed by host")
        resource.prlimit(pid, resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
        peer.collect(events, "reconnected")
        check(events == ["connect during the shortage", "closed by host", "reconnected"], f"shortage: events {events}")
        check(host.wait_log("RECONNECT", action="success") is not None, "shortage: reconnected")
        reply = host.proc.ask("send 1 1")
        check(reply is not None and reply.startswith("reply S1F2"), f"shortage: S1F1 after the reconnect: {reply}")
    finally:
        if host.proc.proc.poll() is None:
            resource.prlimit(pid, resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
        host.stop()
        peer.close()


def scenario_bad_frames(root, name, junk):
    """Junk after the handshake ends the link; the keep-alive check reconnects."""
    # The junk goes out once the host is online: junk that came with the S1F14 would end the first
    # connect, which the start-up retry takes up, and the keep-alive check would have no link to renew.
    online = threading.Event()

    def script(peer, conn, index):
        if not handshake(conn):
            return
        if index == 0:
            online.wait(WAIT)
            conn.sendall(junk)
            peer.events.put("junk sent")
            # The host must close the link rather than read on.
            conn.settimeout(WAIT)
            while conn.recv(4096):
                pass
            peer.events.put("closed by host")
        else:
            peer.events.put("reconnected")
            serve_rest(conn)

    peer = ScriptPeer(script)
    host = Host(root, name, {"Listen": f"127.0.0.1:{peer.port}"})
    try:
        check(host.proc.expect("online") is not None, f"{name}: online")
        online.set()
        events = []
        peer.collect(events, "reconnected")
        check(events == ["junk sent", "closed by host", "reconnected"], f"{name}: events {events}")
        check(host.wait_log("Invalid message length") is not None, f"{name}: invalid length logged")
        check(host.wait_log("RECONNECT", action="success") is not None, f"{name}: reconnected")
        check(host.proc.ask("status") == "status connected=1 selected=1 online=1", f"{name}: status")
        reply = host.proc.ask("send 1 1")
        check(reply is not None and reply.startswith("reply S1F2"), f"{name}: S1F1 after junk: {reply}")
    finally:
        host.stop()
        peer.close()


def main():
    if not os.path.exists(TOOL):
        print("vorn-hsms not built:", TOOL)
        return 1
    root = tempfile.mkdtemp(prefix="vorn-hsms-host-")
    scenarios = [
        ("no equipment", lambda: scenario_no_equipment(root)),
        ("bad starts", lambda: scenario_bad_starts(root)),
        ("late reply", lambda: scenario_late_reply(root)),
        ("garbage", lambda: scenario_bad_frames(root, "garbage", b"garbage, not a frame at all\r\n")),
        ("huge length", lambda: scenario_bad_frames(root, "huge", b"\xff\xff\xff\xff" + b"\x00" * 10)),
        ("thread shortage", lambda: scenario_thread_shortage(root)),
        ("secs4js equipment", lambda: scenario_secs4js(root)),
        ("own equipment", lambda: scenario_own_equipment(root)),
    ]
    try:
        for name, run in scenarios:
            if name == "secs4js equipment" and not (
                    shutil.which("node") and os.path.isdir(os.path.join(HERE, "node_modules", "secs4js"))):
                check(False, "secs4js is not installed (tests/integration/setup.sh)")
                continue
            print("scenario:", name, flush=True)
            run()
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return report()


if __name__ == "__main__":
    sys.exit(main())

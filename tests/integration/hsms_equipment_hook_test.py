"""The application hook of vorn-hsms against a fake application on the pipe "vorn.hsms" (a
SOCK_SEQPACKET socket in VORN_PIPE_DIR): a JSON reply is sent as the reply body; "OK", "TIMEOUT", an
empty reply, a late reply, a vanished and a dead application leave the answer to the default
responder; a restarted application is reached by the very next message; a reply that is no JSON gets no answer at all; a message without the W-bit is never
offered. Each offered request is stream, function, 1, the system bytes and the body as item JSON."""

import json
import os
import socket
import struct
import sys
import threading
import time

from hsms_support import Equipment, Failures, Host, frame, header, linktest_rsp

HOOK_TIMEOUT_MS = 300


class FakeApplication:
    """Answers each request by its function number; records every request."""

    def __init__(self, folder):
        os.makedirs(folder, mode=0o700, exist_ok=True)
        os.chmod(folder, 0o700)
        self.path = os.path.join(folder, "vorn")
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        self.listener.bind(self.path)
        self.listener.listen(8)
        self.requests = []
        self.sessions = []
        self.lock = threading.Lock()
        self.running = True
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while self.running:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            with self.lock:
                self.sessions.append(conn)
            threading.Thread(target=self.session, args=(conn,), daemon=True).start()

    def session(self, conn):
        with conn:
            while True:
                try:
                    request = conn.recv(1 << 20)
                except OSError:
                    return
                if not request:
                    return
                with self.lock:
                    self.requests.append(request)
                function = request[1]
                if function == 1:
                    conn.send(b'{"Type":"L","Value":[{"Type":"A","Value":"APP"}]}')
                elif function == 3:
                    conn.send(b"OK")
                elif function == 5:
                    conn.send(b"TIMEOUT")
                elif function == 7:
                    conn.send(b"")
                elif function == 9:
                    conn.send(b"oops")
                elif function == 11:
                    return  # goes away without answering
                elif function == 19:
                    time.sleep(HOOK_TIMEOUT_MS * 4 / 1000)  # answers too late
                    try:
                        conn.send(b'{"Type":"A","Value":"LATE"}')
                    except OSError:
                        pass
                elif function == 41:
                    conn.send(b'{"Type":"L","Value":[{"Type":"B","Value":"0x00"},{"Type":"L","Value":null}]}')
                else:
                    conn.send(b"")

    def stop(self):
        """The application ends: its listener and every session go away."""
        self.running = False
        self.listener.close()
        os.unlink(self.path)
        with self.lock:
            for conn in self.sessions:
                try:
                    conn.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    def taken(self):
        with self.lock:
            return list(self.requests)


def main():
    failures = Failures()
    check = failures.check
    eq = Equipment("--hook-timeout-ms", str(HOOK_TIMEOUT_MS))
    app = FakeApplication(eq.pipe_dir)
    try:
        host = Host(eq.port)
        host.select()

        def exchange(stream, function, system, body=b"", wbit=True):
            host.send(header(7, (0x80 if wbit else 0) | stream, function, 0, system), body)
            first = host.read_frame()
            if first is not None and first[9] == 0 and first[13] == system & 0xFF:
                # A reply to the message itself: the Linktest after it must come next.
                nxt = host.linktest(0xA000 + system)
                check(nxt == linktest_rsp(0xA000 + system), "S%dF%d gets one reply only" % (stream, function))
                return first
            if first is None:
                return None
            host.send(header(0xFFFF, 0, 0, 5, 0xA000 + system))
            return first if first != linktest_rsp(0xA000 + system) else None

        def default(stream, function, system, body):
            return frame(header(7, stream, function + 1, 0, system), body)

        # A JSON reply of the application is the reply body; the default responder stays silent.
        got = exchange(1, 1, 0x11)
        check(got == frame(header(7, 1, 2, 0, 0x11), bytes.fromhex("0101410341 5050".replace(" ", ""))),
              "the application's S1F2: %r" % got)
        got = exchange(2, 41, 0x12, bytes.fromhex("0102410552554e5f410100"))
        check(got == frame(header(7, 2, 42, 0, 0x12), bytes.fromhex("01022101000100")), "the application's S2F42: %r" % got)
        # OK, TIMEOUT and empty: the default reply.
        for function, system in ((3, 0x13), (5, 0x14), (7, 0x15)):
            got = exchange(1, function, system)
            check(got == default(1, function, system, bytes.fromhex("0100")), "S1F%d default reply: %r" % (function, got))
        # No JSON: no reply at all.
        host.send(header(7, 0x81, 9, 0, 0x16))
        check(host.linktest(0xA016) == linktest_rsp(0xA016), "a reply that is no JSON gets no answer")
        # The application vanishes mid-transaction, then answers late: the default reply both times.
        got = exchange(1, 11, 0x17)
        check(got == default(1, 11, 0x17, bytes.fromhex("0100")), "vanished application: %r" % got)
        got = exchange(1, 19, 0x18)
        check(got == default(1, 19, 0x18, bytes.fromhex("0100")), "late application: %r" % got)
        # The next exchange gets its own answer, not the late one.
        got = exchange(1, 1, 0x19)
        check(got == frame(header(7, 1, 2, 0, 0x19), bytes.fromhex("01014103415050")), "after a late reply: %r" % got)
        # Without the W-bit: never offered, answered by the default responder.
        got = exchange(1, 3, 0x1A, wbit=False)
        check(got == default(1, 3, 0x1A, bytes.fromhex("0100")), "S1F3 without W: %r" % got)
        # The application restarts between two messages: the very next one reaches the new one.
        first_app = app
        first_app.stop()
        app = FakeApplication(eq.pipe_dir)
        got = exchange(1, 1, 0x1D)
        check(got == frame(header(7, 1, 2, 0, 0x1D), bytes.fromhex("01014103415050")),
              "after the application restarted: %r" % got)
        # A dead application: the open pipe fails, then the pipe cannot be opened.
        app.stop()
        for system in (0x1B, 0x1C):
            got = exchange(1, 23, system)
            check(got == default(1, 23, system, bytes.fromhex("0100")), "dead application: %r" % got)
        host.close()

        requests = first_app.taken()
        check([r[3:7] for r in app.taken()][:1] == [bytes([0, 0, 0, 0x1D])], "the restarted application took S1F1")
        by_system = {struct.unpack(">I", r[3:7])[0]: r for r in requests}
        check(0x1A not in by_system, "a message without the W-bit is not offered")
        check(by_system.get(0x11) == bytes([1, 1, 1, 0, 0, 0, 0x11]) + b"null", "request of S1F1: %r" % by_system.get(0x11))
        r = by_system.get(0x12, b"")
        check(r[:7] == bytes([2, 41, 1, 0, 0, 0, 0x12]) and json.loads(r[7:]) ==
              {"Type": "L", "Value": [{"Type": "A", "Value": "RUN_A"}, {"Type": "L", "Value": None}]},
              "request of S2F41: %r" % r)

        check(eq.wait_message('[SEND] S1F2 ({"Type":"L","Value":[{"Type":"A","Value":"APP"}]})  ,SystemBytes="00000011"')
              is not None, "send line of the application's reply")
        line = eq.wait_message('[RECV][APP] S1F3, SystemBytes="00000013"')
        check(line is not None and line.get("reply") == "OK", "OK line %r" % line)
        line = eq.wait_message('[ERROR][APP] S1F5, SystemBytes="00000014"')
        check(line is not None and line["level"] == "error" and line.get("reply") == "TIMEOUT", "TIMEOUT line %r" % line)
        check(eq.wait_message("Failed to convert from JSON") is not None, "no-JSON line")
        failed = [l for l in eq.lines() if l["message"] == "Failed to parse SECS-II data" and "reply" in l]
        if os.environ.get("VERBOSE"):
            print(failed)
        check(len(failed) == 4 and all(l["reply"] == "" and l["error"] for l in failed),
              "four failed exchanges (vanished, late, dead twice): %r" % failed)
        hook_errors = [l for l in eq.lines() if l["message"] == "HSMS"]
        check(len(hook_errors) == 4 and all(l["level"] == "error" and l["error"] for l in hook_errors),
              "the hook's own error lines: %r" % hook_errors)
        offered = eq.wait_message('[SEND][APP] S2F41, SystemBytes="00000012"')
        check(offered is not None and offered.get("type") == "L" and offered.get("stream") == 2 and
              offered.get("function") == 41, "offer line %r" % offered)
        check(eq.alive(), "vorn-hsms is still running")
    finally:
        code = eq.stop()
        eq.close()
    check(code == 0, "vorn-hsms ends cleanly (%r)" % code)
    return failures.report()


if __name__ == "__main__":
    sys.exit(main())

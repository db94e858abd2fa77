"""Frames written by the HSMS message builder and the control-message constructors (through the
vorn-secs test tool) are sent over loopback while tshark captures them; tshark's HSMS dissector must
read every frame with the sent header fields, the items inside, and no malformed packet."""

import os
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

BIN = os.environ.get("VORN_BIN_DIR", "")
TOOL = os.path.join(BIN, "vorn-secs") if BIN else "vorn-secs"


def tool(*args):
    out = subprocess.run([TOOL, *args], check=True, capture_output=True, text=True).stdout
    return bytes.fromhex(out.replace(" ", "").strip())


def hex_words(data, width=1000):
    text = data.hex()
    return [text[i:i + width] for i in range(0, len(text), width)]


def frames():
    """(frame bytes, expected SType, expected (stream, function, wbit) or None for control)."""
    long_text = "x" * 300
    big_binary = bytes([0x23, 0x01, 0x11, 0x70]) + bytes(range(256)) * 273 + bytes(112)
    assert len(big_binary) == 4 + 70000
    data = [
        (tool("frame", "1", "1", "1", "00000007"), (1, 1, 1)),
        (tool("frame", "--s1f2", "0x0102", "01020304"), (1, 2, 0)),
        (tool("frame", "1", "1", "13", "00000010", "--value", "[]"), (1, 13, 1)),
        (tool("frame", "1", "1", "14", "00000010", "--value", '[x"00" ["MDLN-7" "1.0.2"]]'), (1, 14, 0)),
        (tool("frame", "1", "6", "11", "-", "--value",
              '[u4:1 u4:100 [[u4:7 [u2:5 "LOT-42" f8:1.5 f4:-2.25 true i1:-1 i8:-5 u8:9 u1:3]]]]'), (6, 11, 1)),
        (tool("frame", "1", "2", "41", "-", "--value", '[int:70000 i2[1 -2 3] u4[1 2] f8[0.5] i4:-7 i2:9]'),
         (2, 41, 1)),
        (tool("frame", "1", "10", "3", "-", "--value", '[x"00" "hello"]'), (10, 3, 0)),
        (tool("frame", "1", "10", "4", "-", "--value", 'x"00"'), (10, 4, 0)),
        (tool("frame", "1", "7", "3", "-", "--value", '["PPID" "%s"]' % long_text), (7, 3, 1)),
        (tool("frame", "1", "7", "3", "-", *hex_words(big_binary)), (7, 3, 1)),
        (tool("frame", "1", "1", "3", "-", "45", "03", "1B", "28", "4A"), (1, 3, 1)),
        (tool("frame", "1", "14", "14", "-", "--value", '[[] []]'), (14, 14, 0)),
        (tool("frame", "0xFFFF", "18", "16", "00000099", "--value", 'x"00"'), (18, 16, 0)),
    ]
    control = [
        (tool("control", "select.req", "1", "00000020"), 1),
        (tool("control", "select.rsp", "00 01 00 00 00 01 00 00 00 20", "0"), 2),
        (tool("control", "deselect.rsp", "00 01 00 00 00 03 00 00 00 21", "0"), 4),
        (tool("control", "linktest.req", "00000022"), 5),
        (tool("control", "linktest.rsp", "FF FF 00 00 00 05 00 00 00 2A"), 6),
        (tool("control", "reject.req", "1", "0", "7", "0000002A", "0"), 7),
        (tool("control", "reject.req", "00 01 00 00 00 0B 00 00 00 23", "1"), 7),
    ]
    result = [(f, 0, sfw) for f, sfw in data] + [(f, st, None) for f, st in control]
    # The exact examples.
    assert result[0][0] == bytes.fromhex("0000000A00018101000000000007"), result[0][0].hex()
    assert control[4][0] == bytes.fromhex("0000000AFFFF0000000600 00002A".replace(" ", ""))
    return result


def receiver(server, received):
    conn, _ = server.accept()
    with conn:
        while True:
            chunk = conn.recv(65536)
            if not chunk:
                break
            received.extend(chunk)


PI_ERROR = 0x00800000  # expert severity "error"; chat and notes (SYN, FIN) are normal

FIELDS = ["tcp.srcport", "hsms.header.stype", "hsms.header.stream", "hsms.header.function", "hsms.header.wbit",
          "hsms.data.item.value.string", "_ws.malformed", "_ws.expert.severity"]


class Capture:
    """A live tshark on lo for one port, dissecting it as HSMS and printing one line of fields per packet."""

    def __init__(self, port):
        cmd = ["tshark", "-l", "-i", "lo", "-f", "tcp port %d" % port, "-d", "tcp.port==%d,hsms" % port,
               "-T", "fields", "-E", "occurrence=a", "-E", "aggregator=|", "-E", "separator=\t"]
        for f in FIELDS:
            cmd += ["-e", f]
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.lines = []
        self.messages = []
        self.cond = threading.Condition()
        threading.Thread(target=self._read, args=(self.proc.stdout, self.lines), daemon=True).start()
        threading.Thread(target=self._read, args=(self.proc.stderr, self.messages), daemon=True).start()

    def _read(self, stream, into):
        for line in stream:
            with self.cond:
                into.append(line.rstrip("\n"))
                self.cond.notify_all()
        with self.cond:
            into.append(None)
            self.cond.notify_all()

    def wait(self, predicate, seconds):
        with self.cond:
            return self.cond.wait_for(predicate, seconds)

    def stop(self):
        self.proc.send_signal(signal.SIGINT)
        try:
            self.proc.wait(30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def hsms_rows(lines):
    rows = []
    for line in lines:
        if not line:
            continue
        cols = (line.split("\t") + [""] * len(FIELDS))[:len(FIELDS)]
        if cols[1]:
            rows.append(cols)
    return rows


def check_decode_tool():
    """The decode sub-command prints the tree of a body cut from a built frame."""
    frame = tool("frame", "1", "6", "11", "00000001", "--value", '[u4:1 [u2:5 "LOT-42" x"0A FF"]]')
    out = subprocess.run([TOOL, "decode", frame[14:].hex()], check=True, capture_output=True, text=True).stdout
    want = "L[2]\n  U4 1\n  L[3]\n    U2 5\n    A LOT-42\n    B 0x0A 0xFF\n"
    assert out == want, out
    bad = subprocess.run([TOOL, "decode", "01 02 41 00"], capture_output=True, text=True)
    assert bad.returncode == 1 and bad.stderr.strip() == "failed to parse list item 1: insufficient data at offset 4", bad


def main():
    check_decode_tool()
    if shutil.which("tshark") is None:
        print("FAIL: tshark is not installed")
        return 1
    sent = frames()

    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    server.listen(2)
    port = server.getsockname()[1]
    capture = Capture(port)
    try:
        # The capture is live once it shows a probe connection's packets.
        live = False
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and not live:
            probe = socket.create_connection(("127.0.0.1", port))
            peer, _ = server.accept()
            probe.close()
            peer.close()
            # A None in lines is the end of tshark's output, not a packet.
            live = capture.wait(lambda: capture.lines or None in capture.messages, 1.0) and \
                any(line is not None for line in capture.lines)
            if None in capture.messages:
                break
        if not live:
            capture.stop()
            text = " ".join(m for m in capture.messages if m)
            if os.geteuid() != 0:
                print("SKIP: tshark cannot capture on the loopback interface without root: " + text)
                return 77  # CTest shows 77 as skipped
            print("FAIL: tshark did not capture: " + text)
            return 1

        received = bytearray()
        t = threading.Thread(target=receiver, args=(server, received))
        t.start()
        with socket.create_connection(("127.0.0.1", port)) as client:
            client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            for frame, _, _ in sent:
                client.sendall(frame)
        t.join(30)
        assert bytes(received) == b"".join(f for f, _, _ in sent), "the peer received other bytes"

        def all_seen():
            return sum(len([v for v in r[1].split("|") if v]) for r in hsms_rows(capture.lines)) >= len(sent)

        capture.wait(all_seen, 30)
        capture.stop()
    finally:
        server.close()

    stypes, data_headers, texts = [], [], []
    failures = []
    for cols in hsms_rows(capture.lines):
        _, stype, stream, function, wbit, strings, malformed, severity = cols
        if malformed:
            failures.append("malformed packet: " + "\t".join(cols))
        if any(int(v) >= PI_ERROR for v in severity.split("|") if v):
            failures.append("expert error: " + "\t".join(cols))
        stypes += [int(v) for v in stype.split("|") if v]
        streams = [int(v) for v in stream.split("|") if v]
        functions = [int(v) for v in function.split("|") if v]
        wbits = [1 if v in ("1", "True", "true") else 0 for v in wbit.split("|") if v]
        data_headers += list(zip(streams, functions, wbits))
        texts += [v for v in strings.split("|") if v]

    expected_stypes = [st for _, st, _ in sent]
    expected_headers = [sfw for _, _, sfw in sent if sfw is not None]
    if stypes != expected_stypes:
        failures.append("STypes seen %s, sent %s" % (stypes, expected_stypes))
    if data_headers != expected_headers:
        failures.append("data headers seen %s, sent %s" % (data_headers, expected_headers))
    for want in ("MDLN-7", "1.0.2", "LOT-42", "hello", "PPID", "x" * 300):
        if want not in texts:
            failures.append("text %r not dissected (seen %s)" % (want, [t[:20] for t in texts]))
    if failures:
        print("FAIL:\n" + "\n".join(failures))
        print("\n".join(l for l in capture.lines if l))
        return 1
    print("OK: %d frames dissected without malformed packets" % len(sent))
    return 0


if __name__ == "__main__":
    sys.exit(main())

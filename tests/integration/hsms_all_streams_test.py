"""Every stream's default replies against vorn-hsms over a real socket while tshark captures the run:
each answered primary gets its byte-exact reply whatever its body holds (empty, undecodable, truncated,
well-formed) and with or without the W-bit; every function without a row of every stream is only
logged; S13F2 is logged with the data-set name and code of its body. tshark's HSMS dissector must read
the whole capture without a malformed frame and see one reply per answered request."""

import os
import re
import shutil
import subprocess
import sys
import time

from hsms_support import Equipment, Failures, Host, fixture_rows, frame, header, linktest_rsp

BODIES = (b"", b"\xff\xff", b"\x01\x05\x41", b"\x01\x00")
ECHO_BODY = bytes.fromhex("4103616263")


def start_capture(port, path):
    """tshark writing the packets of the port to path; live once a probe connection shows up."""
    proc = subprocess.Popen(["tshark", "-l", "-P", "-i", "lo", "-f", "tcp port %d" % port, "-w", path],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    os.set_blocking(proc.stdout.fileno(), False)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline and proc.poll() is None:
        probe = Host(port)
        probe.close()
        until = time.monotonic() + 1
        while time.monotonic() < until:
            if proc.stdout.read():
                return proc
            time.sleep(0.05)
    proc.kill()
    proc.wait()
    return None


def stop_capture(proc, port):
    probe = Host(port)  # the packets of this probe mark that everything before is written
    probe.close()
    time.sleep(1)
    proc.send_signal(2)
    try:
        proc.wait(30)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def main():
    failures = Failures()
    check = failures.check
    if shutil.which("tshark") is None:
        print("FAIL: tshark is not installed")
        return 1
    eq = Equipment("--no-hook")
    capture_path = os.path.join(eq.home, "all_streams.pcapng")
    capture = start_capture(eq.port, capture_path)
    if capture is None:
        if os.geteuid() == 0:
            eq.close()
            print("FAIL: tshark did not capture")
            return 1
        # Without root tshark cannot capture on lo: the replies are still checked over the socket,
        # only the dissector's reading of the run is left out.
    replies = 0
    try:
        host = Host(eq.port)
        host.select()
        rows = fixture_rows()
        known = {}
        system = 0x20000
        for r in rows:
            stream, function = r["stream"], r["function"]
            known.setdefault(stream, set()).add(function)
            name = "S%dF%d" % (stream, function)
            if r["action"] != "reply":
                system += 1
                host.send(header(0x0102, 0x80 | stream, function, 0, system), b"\x01\x00")
                got = host.linktest(0x900000 + system)
                check(got == linktest_rsp(0x900000 + system), "%s is not answered: %r" % (name, got))
                continue
            # S2F25 sends the request's body back: a malformed one would come back malformed.
            for body in (BODIES if r["body"] != "<echo>" else (b"", b"\x01\x00", ECHO_BODY)):
                for wbit in (0x80, 0):
                    system += 1
                    host.send(header(0x0102, wbit | stream, function, 0, system), body)
                    got = host.read_frame()
                    replies += 1
                    head = header(0x0102, stream, r["reply"], 0, system)
                    if r["body"] == "<clock>":
                        ok = got is not None and len(got) == 30 and got[4:14] == head and got[14:16] == b"\x41\x0e"
                    elif r["body"] == "<echo>":
                        ok = got == frame(head, body)
                    else:
                        ok = got == frame(head, bytes.fromhex(r["body"]))
                    check(ok, "%s with body %s W=%d: %s" % (name, body.hex(), wbit >> 7, got.hex() if got else None))
            after = host.linktest(0x900000 + system)
            check(after == linktest_rsp(0x900000 + system), "%s gets one reply per request" % name)

        # Every function code without a row: only the not-defined line.
        expected = []
        for stream, functions in sorted(known.items()):
            for function in range(256):
                if function in functions:
                    continue
                system += 1
                host.send(header(1, 0x80 | stream, function, 0, system), b"\x01\x00")
                expected.append("[RECV]Not defined S%dF%d" % (stream, function))
            got = host.linktest(0x900000 + system)
            check(got == linktest_rsp(0x900000 + system), "no function of stream %d without a row is answered" % stream)
        for stream in [0, 11] + list(range(21, 128)):
            system += 1
            host.send(header(1, 0x80 | stream, 1, 0, system))
        got = host.linktest(0x900000 + system)
        check(got == linktest_rsp(0x900000 + system), "streams without a dispatcher are not answered")

        # S13F2 names its data set in the log; it is never answered.
        system += 1
        host.send(header(1, 0x8D, 2, 0, system), bytes.fromhex("0102") + b"\x41\x04LOT7" + bytes.fromhex("A50103"))
        system += 1
        host.send(header(1, 0x8D, 2, 0, system), b"\xff")
        got = host.linktest(0x900000 + system)
        check(got == linktest_rsp(0x900000 + system), "S13F2 is not answered")
        host.close()

        check(eq.wait_message("Received Data Set Ack: DSNAME=, ACKC13=0") is not None, "S13F2 of a bad body")
        lines = eq.lines()
        messages = set(l["message"] for l in lines)
        check("Received Data Set Ack: DSNAME=LOT7, ACKC13=3" in messages, "S13F2 line with its name and code")
        missing = [t for t in expected if t not in messages]
        check(not missing, "not-defined lines missing: %s" % missing[:10])
        unhandled = [l for l in lines if l["message"] == "Unhandled stream"]
        check(len(unhandled) == 2 + 107, "one Unhandled stream line per stream without a dispatcher (%d)" % len(unhandled))
        sends = [l for l in lines if re.match(r"\[SEND\] S\d+F\d+ ", l["message"])]
        check(len(sends) == replies, "one send line per reply (%d of %d)" % (len(sends), replies))
        check(eq.alive(), "vorn-hsms is still running")
    finally:
        if capture is not None:
            stop_capture(capture, eq.port)
        code = eq.stop()
    check(code == 0, "vorn-hsms ends cleanly on SIGTERM (%r)" % code)
    if capture is None:
        eq.close()
        if failures.items:
            return failures.report()
        print("SKIP: the replies are right; tshark cannot capture on lo without root, so the dissector's "
              "reading of them was not checked")
        return 77  # CTest shows 77 as skipped

    # What tshark's HSMS dissector reads of the whole run.
    out = subprocess.run(["tshark", "-r", capture_path, "-d", "tcp.port==%d,hsms" % eq.port, "-T", "fields",
                          "-E", "occurrence=a", "-E", "aggregator=|", "-E", "separator=\t",
                          "-e", "tcp.srcport", "-e", "hsms.header.stype", "-e", "_ws.malformed",
                          "-e", "hsms.header.stream", "-e", "hsms.header.function"],
                         capture_output=True, text=True)
    check(out.returncode == 0, "tshark reads the capture: " + out.stderr)
    # The host's own undecodable and truncated bodies are malformed on purpose; the replies never are.
    data_replies = 0
    malformed_replies = []
    for line in out.stdout.splitlines():
        cells = (line.split("\t") + ["", "", ""])[:3]
        src, stypes, malformed = cells
        if src != str(eq.port):
            continue
        if malformed:
            malformed_replies.append(line)
        if stypes:
            data_replies += stypes.split("|").count("0")
    check(not malformed_replies, "malformed reply frames: %s" % malformed_replies[:5])
    check(data_replies == replies, "tshark sees every data reply (%d of %d)" % (data_replies, replies))
    eq.close()
    return failures.report()


if __name__ == "__main__":
    sys.exit(main())

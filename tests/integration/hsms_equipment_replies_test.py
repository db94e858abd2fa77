"""Every row of the golden table of default replies, driven over a real socket against vorn-hsms:
primaries get their reply byte for byte (the request's session ID and system bytes, W=0), secondaries
are logged under their name and not answered, functions without a row are logged as not defined, and
each is written to the engine log in the exact form."""

import re
import sys

from hsms_support import Equipment, Failures, Host, fixture_rows, frame, header, linktest_rsp

ECHO_BODY = bytes.fromhex("4103616263")


def main():
    failures = Failures()
    check = failures.check
    eq = Equipment("--no-hook")
    try:
        host = Host(eq.port)
        host.select()
        rows = fixture_rows()
        known = {}
        expected_lines = []
        system = 0x1000
        for r in rows:
            system += 1
            stream, function = r["stream"], r["function"]
            known.setdefault(stream, set()).add(function)
            name = "S%dF%d" % (stream, function)
            body = ECHO_BODY if r["body"] == "<echo>" else bytes.fromhex("0100")
            host.send(header(0x4321, 0x80 | stream, function, 0, system), body)
            got = host.linktest(0x9000 + system)
            expected_lines.append('[RECV] S%dF%d (%s)  ,SystemBytes="%08X"' % (stream, function, r["received"], system))
            if r["action"] != "reply":
                check(got == linktest_rsp(0x9000 + system), "%s is not answered: %r" % (name, got))
                if r["action"] == "log-dataset-ack":
                    expected_lines.append("Received Data Set Ack: DSNAME=, ACKC13=0")
                continue
            if r["body"] == "<echo>":
                want_body = ECHO_BODY
            elif r["body"] == "<clock>":
                want_body = None
            else:
                want_body = bytes.fromhex(r["body"])
            reply_head = header(0x4321, stream, r["reply"], 0, system)
            if want_body is None:
                ok = (got is not None and len(got) == 30 and got[4:14] == reply_head and got[14:16] == b"\x41\x0e"
                      and re.fullmatch(rb"\d{14}", got[16:]) is not None)
                check(ok, "%s answered with the local date and time: %r" % (name, got))
            else:
                check(got == frame(reply_head, want_body), "%s answered %s, got %s" % (
                    name, frame(reply_head, want_body).hex(), got.hex() if got else None))
            after = host.read_frame()
            check(after == linktest_rsp(0x9000 + system), "%s gets exactly one reply" % name)
            expected_lines.append('[SEND] S%dF%d (%s)  ,SystemBytes="%08X"' % (stream, r["reply"], r["sent"], system))

        # Functions without a row, and streams without a dispatcher.
        for stream, functions in sorted(known.items()):
            for function in (0, max(functions) + 1, 255):
                system += 1
                host.send(header(1, 0x80 | stream, function, 0, system))
                got = host.linktest(0x9000 + system)
                check(got == linktest_rsp(0x9000 + system), "S%dF%d is not answered" % (stream, function))
                expected_lines.append("[RECV]Not defined S%dF%d" % (stream, function))
        for stream in (0, 11, 21, 127):
            system += 1
            host.send(header(1, 0x80 | stream, 1, 0, system))
            got = host.linktest(0x9000 + system)
            check(got == linktest_rsp(0x9000 + system), "stream %d is not answered" % stream)
        host.close()

        last = expected_lines[-1]
        check(eq.wait_message(last) is not None, "the log reaches " + last)
        lines = eq.lines()
        messages = [l["message"] for l in lines]
        for text in expected_lines:
            check(text in messages, "engine log line " + text)
        for l in lines:
            if re.match(r"\[RECV\] S\d+F\d+ \(", l["message"]):
                check(l.get("waitBit") is True and l.get("sessionID") in (0x4321,) and
                      l.get("SystemBytes") == l["message"][-9:-1], "receive line fields " + repr(l))
            if re.match(r"\[SEND\] S\d", l["message"]):
                check(l.get("waitBit") is False and l.get("sessionID") == 0x4321, "send line fields " + repr(l))
            if l["message"].startswith("[RECV]Not defined"):
                check(set(l) == {"level", "timestamp", "message"} and l["level"] == "info", "not-defined line " + repr(l))
        unhandled = [l for l in lines if l["message"] == "Unhandled stream"]
        check(sorted(l["stream"] for l in unhandled) == [0, 11, 21, 127] and
              all(l["level"] == "warn" and l["function"] == 1 for l in unhandled), "Unhandled stream lines %r" % unhandled)
        check(eq.alive(), "vorn-hsms is still running")
    finally:
        code = eq.stop()
        eq.close()
    check(code == 0, "vorn-hsms ends cleanly on SIGTERM (%r)" % code)
    return failures.report()


if __name__ == "__main__":
    sys.exit(main())

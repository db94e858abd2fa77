"""Bad input against vorn-hsms: short messages, zero and huge lengths, a host that stops mid-frame or
vanishes, two hosts at once, Separate.req, garbage bodies and garbage streams. Each gives its engine
log line; a link ends only where a frame cannot be read on (or the host asked for it), the server
goes on serving the others, and the process never falls over. A shortage of threads refuses the
hosts that come meanwhile but neither stalls the links already open nor ends the accepting."""

import random
import resource
import sys

from hsms_support import Equipment, Failures, Host, frame, header, linktest_rsp


def served(host, system):
    return host.linktest(system) == linktest_rsp(system)


def vm_size_bytes(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024
    return 0


def thread_shortage(check):
    """Address space for a few links only: hosts beyond them are refused, the open links go on through
    state changes whose Linktest task cannot start, and once room is back a new host is served."""
    # One malloc arena: the address space then goes to the tasks' stacks, not to an arena per task.
    eq = Equipment("--no-hook", env={"MALLOC_ARENA_MAX": "1"})
    try:
        # Each link runs several tasks, each with its own stack: 150 MiB more leave room for a few.
        limit = vm_size_bytes(eq.proc.pid) + (150 << 20)
        resource.prlimit(eq.proc.pid, resource.RLIMIT_AS, (limit, resource.RLIM_INFINITY))
        links, refused = [], False
        for i in range(100):
            host = Host(eq.port)
            try:
                answered = served(host, 0x100 + i)
            except OSError:  # a refused host may see its link reset
                answered = False
            if not answered:
                refused = True
                host.close()
                break
            links.append(host)
        check(refused and links, "the limit leaves room for some links only (%d served)" % len(links))
        for n, host in enumerate(links):
            try:
                for k in range(12):
                    host.send(header(0xFFFF, 0, 0, 3, 0x200 + k))
                    host.send(header(0xFFFF, 0, 0, 1, 0x300 + k))
                    if None in (host.read_frame(), host.read_frame()):
                        break
                answered = served(host, 0x400 + n)
            except OSError:
                answered = False
            check(answered, "link %d is answered after its state changes" % n)
        resource.prlimit(eq.proc.pid, resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
        for host in links:
            host.close()
        fresh = Host(eq.port)
        fresh.send(header(0xFFFF, 0, 0, 1, 0x500))
        selected = fresh.read_frame()
        check(selected is not None and selected[9] == 2 and served(fresh, 0x501),
              "a host that comes once room is back is served")
        line = eq.wait_line(lambda l: l["message"] == "Failed to accept connection" and "accept tcp" in l.get("error", ""))
        check(line is not None and line["level"] == "error", "a refused host is logged as not accepted %r" % line)
        check(eq.alive(), "vorn-hsms runs through the shortage")
    finally:
        code = eq.stop()
        eq.close()
    check(code == 0, "vorn-hsms ends cleanly after the shortage (%r)" % code)


def main():
    failures = Failures()
    check = failures.check
    thread_shortage(check)
    eq = Equipment("--no-hook")
    try:
        bystander = Host(eq.port)
        bystander.select()

        # A host that stops in the middle of a frame is dropped after T8 (6 s); it runs meanwhile.
        stalled = Host(eq.port)
        stalled.select(2)
        stalled.send_raw(bytes.fromhex("00000064") + bytes(20))

        # Messages shorter than a header and zero lengths leave the link open.
        host = Host(eq.port)
        host.select()
        host.send_raw(frame(b"\x01\x02\x03"))
        host.send_raw(bytes(4) * 3)
        check(served(host, 0x21), "the link stays open after short and empty frames")
        line = eq.wait_message("Invalid HSMS message length")
        check(line is not None and line.get("length") == 3 and line["level"] == "error", "short message line %r" % line)

        # Garbage bodies are logged in hex and still get their stream's reply.
        host.send(header(1, 0x81, 3, 0, 0x22), b"\xff\xff")
        got = host.read_frame()
        check(got == frame(header(1, 1, 4, 0, 0x22), b"\x01\x00"), "S1F3 with a garbage body: %r" % got)
        host.send(header(1, 0x82, 25, 0, 0x23), b"\x03\xff\xff\xff\x01")
        got = host.read_frame()
        check(got == frame(header(1, 2, 26, 0, 0x23), b"\x03\xff\xff\xff\x01"), "S2F25 echoes garbage: %r" % got)
        bad = eq.wait_line(lambda l: l["message"] == "Failed to parse SECS-II data" and l.get("hexData") == "FFFF")
        check(bad is not None and bad["level"] == "error" and bad.get("error"), "garbage body line %r" % bad)

        # Two hosts at once, requests interleaved.
        other = Host(eq.port)
        other.select()
        host.send(header(1, 0x81, 1, 0, 0x31))
        other.send(header(2, 0x81, 1, 0, 0x32))
        check(other.read_frame() == frame(header(2, 1, 2, 0, 0x32), b"\x01\x00"), "second host answered")
        check(host.read_frame() == frame(header(1, 1, 2, 0, 0x31), b"\x01\x00"), "first host answered")

        # Lengths above 16 MiB + 10 end that link only.
        for length in ("0100000B", "FFFFFFFF"):
            big = Host(eq.port)
            big.select()
            big.send_raw(bytes.fromhex(length))
            check(big.closed(), "a length of %s ends the link" % length)
            text = "[ERROR] frame length %d exceeds the limit of 16777226 bytes" % int(length, 16)
            line = eq.wait_message(text)
            check(line is not None and line["level"] == "error", "line " + text)
            big.close()

        # A host that vanishes, with or without a half-sent frame.
        gone = Host(eq.port)
        gone.select()
        gone.close()
        half = Host(eq.port)
        half.select()
        half.send_raw(bytes.fromhex("0000000AFFFF"))
        half.close()
        check(eq.wait_message("[ERROR] EOF") is not None, "a vanished host is logged as EOF")
        check(eq.wait_message("[ERROR] unexpected EOF") is not None, "a host gone mid-frame is logged")

        # Separate.req closes the link from the equipment side.
        sep = Host(eq.port)
        sep.select()
        sep.send(header(0xFFFF, 0, 0, 9, 0x41))
        check(sep.closed(), "Separate.req closes the link")
        line = eq.wait_line(lambda l: l["message"].startswith("[ERROR] read tcp 127.0.0.1:") and
                            l["message"].endswith(": use of closed network connection"))
        check(line is not None and line["level"] == "error", "the closed-link read line %r" % line)
        check(eq.wait_message('[RECV]Separate.req, SystemBytes="00000041"') is not None, "Separate.req line")

        # Random byte streams: whatever becomes of those links, nothing else is harmed.
        rng = random.Random(14)
        for i in range(20):
            junk = Host(eq.port)
            junk.send_raw(bytes(rng.randrange(256) for _ in range(rng.randrange(1, 600))))
            junk.close()

        # The stalled host is dropped after T8 with its line.
        check(stalled.closed(20), "a host stopped mid-frame is dropped")
        line = eq.wait_line(lambda l: l["message"].startswith("[ERROR] read tcp") and
                            l["message"].endswith(": frame of 100 bytes incomplete after 6s"))
        check(line is not None and line["level"] == "error", "mid-frame line %r" % line)

        for h, system in ((bystander, 0x51), (host, 0x52), (other, 0x53)):
            check(served(h, system), "a well-behaved link is still served (%x)" % system)
        fresh = Host(eq.port)
        fresh.select()
        check(served(fresh, 0x54), "a new host is served")
        check(eq.alive(), "vorn-hsms is still running")
        disconnected = [l for l in eq.lines() if l["message"].startswith("[DISCONNECTED]127.0.0.1:")]
        check(len(disconnected) >= 6, "every ended link is logged as disconnected (%d)" % len(disconnected))
    finally:
        code = eq.stop()
        eq.close()
    check(code == 0, "vorn-hsms ends cleanly (%r)" % code)
    return failures.report()


if __name__ == "__main__":
    sys.exit(main())

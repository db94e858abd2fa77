#!/usr/bin/python3
"""The command pipe of vorn-pipe's server (stand-in set function and interpreter) against Python
SOCK_SEQPACKET clients: one-word requests are invalid, "set" and other words are routed, failures
are answered "ERROR: ...", garbage, empty requests, oversized records, replies too long for the pipe
and abrupt disconnects leave it serving, clients of another user are refused, password words stay out
of the log lines, and SIGINT or SIGTERM stops it with its notice lines and removes its socket. The
pipes of the attached applications are refused as command pipes."""

import os
import random
import signal
import socket
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pipe_support import (BIG, TOOL, PipeFolder, as_other_user, check, finish, is_root,  # noqa: E402
                          raise_buffers, wait_for)

READY = "[EXECUTE] Transaction server is ready for client connections"


def ask(path, request, big=False):
    """One request on a fresh connection; the reply, or None when the server closed it unanswered."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET) as s:
        if big:
            raise_buffers(s)
        s.settimeout(20)
        s.connect(path)
        s.send(request)
        try:
            reply = s.recv(BIG)
        except ConnectionResetError:
            return None
        if reply == b"":
            return None
        return reply


def session(path, requests):
    """Several requests on one connection; the replies."""
    replies = []
    with socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET) as s:
        s.settimeout(20)
        s.connect(path)
        for r in requests:
            s.send(r)
            replies.append(s.recv(BIG))
    return replies


def main():
    folder = PipeFolder()
    out = tempfile.NamedTemporaryFile(prefix="vorn-pipe-serve-", delete=False)
    server = subprocess.Popen([TOOL, "serve", "cmdpipe.run"], stdout=out, stderr=subprocess.STDOUT, env=folder.env)
    path = folder.socket("cmdpipe")

    def output():
        with open(out.name, "rb") as f:
            return f.read().decode("utf-8", errors="replace")

    try:
        check(wait_for(lambda: READY in output() and os.path.exists(path), 20), "the server did not get ready")

        # Routing.
        table = [
            (b"ls", b"INVALID_COMMAND"),
            (b"version\n", b"INVALID_COMMAND"),
            (b"set a b c", b"set:a b c"),
            (b"SET a b", b"ran SET"),
            (b"echo x y", b"x\ny"),
            (b"status now", b"ran status"),
            (b"fail now", b"ERROR: boom"),
            (b"set fail x", b"ERROR: boom"),
            (b"throw now", b"ERROR: kaboom"),
            (b"set throw x", b"ERROR: kaboom"),
        ]
        replies = session(path, [r for r, _ in table])
        for (request, want), got in zip(table, replies):
            check(got == want, f"{request!r} was answered {got!r}, not {want!r}")

        # Password words stay out of every log line.
        check(ask(path, b"set password bob s3cret n3w") == b"[TRY][SET] bob", "set password")
        check(ask(path, b"login bob s3cret") == b"ran login", "login")
        check(ask(path, b"add --user bob s3cret") == b"ran add", "add --user")

        # Garbage, NUL bytes and invalid UTF-8.
        rng = random.Random(7)
        for i in range(50):
            junk = bytes(rng.randrange(256) for _ in range(rng.randrange(1, 200)))
            reply = ask(path, junk)
            check(reply is not None, f"garbage {junk!r} was not answered")
        check(ask(path, b"echo \x00nul \xff\xfe\x1b[2J") == b"\x00nul\n\xff\xfe\x1b[2J", "NUL and invalid UTF-8")

        # An empty request ends that session only; abrupt disconnects too.
        check(ask(path, b"") is None, "an empty request was answered")
        with socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET) as s:
            s.connect(path)
            s.send(b"echo gone before the reply")
        with socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET) as s:
            s.connect(path)
        check(ask(path, b"echo still serving") == b"still\nserving", "not serving after the disconnects")

        # An oversized record (1 MiB) is read whole.
        payload = b"z" * (1 << 20)
        try:
            reply = ask(path, b"echo " + payload, big=True)
            check(reply == payload, f"1 MiB request answered with {len(reply or b'')} bytes")
        except OSError as e:
            print(f"skip: this system does not let a client send 1 MiB in one record ({e})")

        # A reply larger than the pipe carries is answered with an error instead.
        reply = ask(path, b"huge reply")
        check(reply is not None and reply.startswith(b"ERROR: ") and b"message too long: " in reply,
              f"a reply too long for the pipe was answered {(reply or b'')[:100]!r}")
        check(ask(path, b"echo after huge") == b"after\nhuge", "not serving after the huge reply")

        # A client of another user is refused and the server goes on.
        if not is_root():
            print("skip: a client of another user needs the super-user to run")
        else:
            os.chmod(folder.path, 0o777)
            os.chmod(path, 0o777)
            code = ("import socket,sys\n"
                    "s=socket.socket(socket.AF_UNIX,socket.SOCK_SEQPACKET);s.settimeout(10)\n"
                    "s.connect(sys.argv[1])\n"
                    "try:\n  s.send(b'echo intruder s3cret');r=s.recv(100)\n"
                    "except OSError as e:\n  r=b'<'+type(e).__name__.encode()+b'>'\n"
                    "sys.stdout.write(repr(r))\n")
            res = subprocess.run(as_other_user() + ["/usr/bin/python3", "-c", code, path], capture_output=True,
                                 timeout=30)
            check(res.stdout in (b"b''", b"b'<ConnectionResetError>'", b"b'<BrokenPipeError>'"),
                  f"foreign client got {res.stdout!r} {res.stderr!r}")
            check(wait_for(lambda: "pipe peer of another user refused (uid 65534" in output()),
                  "the refusal was not logged")
            check(ask(path, b"echo after intruder") == b"after\nintruder", "not serving after the refusal")

        # SIGINT stops the server with its lines and removes the socket.
        server.send_signal(signal.SIGINT)
        code = server.wait(20)
        text = output()
        check(code == 0, f"exit code {code}")
        check("\nReceived shutdown signal, stopping gracefully...\n" in text, "no shutdown notice")
        check("Shutdown signal received, closing transaction server" in text, "no closing line")
        check(text.index(READY) < text.index("Shutdown signal received"), "lines out of order")
        check(not os.path.exists(path), "the socket file is still there")
        check("[TRANSACTION] set password bob (" in text, "the set password request was not logged")
        check("[TRANSACTION] login bob (" in text, "the login request was not logged")
        check("s3cret" not in text and "n3w" not in text, "a password word reached a log line")
        check("\x1b[2J" not in text and "\\x1B[2J" in text, "a terminal control reached the log unescaped")
    finally:
        if server.poll() is None:
            server.kill()
            server.wait()
        os.unlink(out.name)

    # SIGTERM stops it the same way.
    term = subprocess.Popen([TOOL, "serve", "termpipe"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            env=folder.env)
    term_path = folder.socket("termpipe")
    try:
        check(wait_for(lambda: os.path.exists(term_path), 20), "the second server did not get ready")
        check(ask(term_path, b"echo before term") == b"before\nterm", "the second server does not answer")
        term.send_signal(signal.SIGTERM)
        text = term.communicate(timeout=20)[0].decode("utf-8", errors="replace")
        check(term.returncode == 0, f"exit code {term.returncode} after SIGTERM")
        check("\nReceived shutdown signal, stopping gracefully...\n" in text, "no shutdown notice after SIGTERM")
        check("Shutdown signal received, closing transaction server" in text, "no closing line after SIGTERM")
        check(not os.path.exists(term_path), "the socket file is still there after SIGTERM")
    finally:
        if term.poll() is None:
            term.kill()
            term.wait()

    # The pipes of the attached applications are no command pipes.
    for reserved in ("vorn.hsms", "rozedez"):
        res = subprocess.run([TOOL, "serve", reserved], capture_output=True, timeout=30, env=folder.env)
        text = res.stdout.decode(errors="replace") + res.stderr.decode(errors="replace")
        check(res.returncode == 1, f"serve {reserved}: exit code {res.returncode}")
        check(f"Failed to create transaction server: the pipe name \"{reserved}\" is reserved" in text,
              f"serve {reserved}: {text!r}")
    folder.remove()
    finish()


if __name__ == "__main__":
    main()

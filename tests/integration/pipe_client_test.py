#!/usr/bin/python3
"""Pipe transactions of vorn-pipe's client against Python SOCK_SEQPACKET servers: Send returns the
bytes sent, SendAndRecv returns short and long replies whole, a 4 MiB request round-trips (or fails
with a clear error), a restarted server is reached again, a server that dies mid-transaction gives an
error and a fresh connection next time, a late reply never answers the next request, and a server of
another user is refused."""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pipe_support import (BIG, Client, Peer, PipeFolder, as_other_user, check, finish, fnv, is_root,  # noqa: E402
                          ok_line, wait_for)


def sized(request):
    if request.startswith(b"size:"):
        return b"r" * int(request[5:])
    return request


def main():
    folder = PipeFolder()
    client = Client(folder)
    peers = []
    try:
        # Send returns what it sent, whatever the reply.
        rz = Peer(folder.socket("rz"), lambda r: b"IGNORED")
        peers.append(rz)
        check(client.ask("send rz text:hello") == ok_line(b"hello"), "Send did not return the bytes sent")
        check(rz.requests == [b"hello"], f"rz saw {rz.requests!r}")

        # "app.hsms" opens the pipe "app"; replies of 2 and 5,000 bytes come back whole.
        app = Peer(folder.socket("app"), sized)
        peers.append(app)
        check(client.ask("recv app.hsms text:size:2") == ok_line(b"rr"), "2-byte reply")
        check(client.ask("recv app.hsms text:size:5000") == ok_line(b"r" * 5000), "5,000-byte reply")
        check(client.ask("recv app.hsms text:size:300000") == ok_line(b"r" * 300000), "300,000-byte reply")

        # A 4 MiB request round-trips or fails with a clear error.
        pattern = bytes(i % 251 for i in range(4 << 20))
        answer = client.ask("recv app.hsms fill:4194304")
        check(answer == ok_line(pattern) or "message too long" in answer, f"4 MiB request: {answer}")
        # Beyond what a socket carries: a clear error, and the connection stays usable.
        answer = client.ask("recv app.hsms fill:20000000")
        check(answer.startswith("error TransactNamedPipe failed: message too long: 20000000 bytes"),
              f"20 MB request: {answer}")
        check(client.ask("recv app.hsms text:still") == ok_line(b"still"), "after the refused request")
        check(app.connections == 1, f"app saw {app.connections} connections")

        # An empty message fails after the client was opened (the server sees the connection).
        fresh = Peer(folder.socket("fresh"), sized)
        peers.append(fresh)
        check(client.ask("recv fresh empty") == "error message length is 0", "empty message")
        check(wait_for(lambda: fresh.connections == 1), "the empty message opened no client")
        check(fresh.requests == [], "the empty message was sent")

        # No server: nothing cached, the next call tries again.
        check(client.ask("recv nobody text:x") ==
              f"error failed to connect to named pipe {folder.socket('nobody')}: No such file or directory",
              "no server")
        nobody = Peer(folder.socket("nobody"), sized)
        peers.append(nobody)
        check(client.ask("recv nobody text:x") == ok_line(b"x"), "server started later")

        # A restarted server: the cached client is seen to be hung up before anything is sent, so
        # the first call after the restart gets through.
        app.stop()
        app2 = Peer(folder.socket("app"), sized)
        peers.append(app2)
        answer = client.ask("recv app.hsms text:again")
        check(answer == ok_line(b"again"), f"first call after the restart: {answer}")
        check(client.ask("recv app.hsms text:again") == ok_line(b"again"), "restarted server not reached")
        check(app2.connections == 1, f"restarted server saw {app2.connections} connections")

        # A server that dies in the middle of a transaction.
        dying = Peer(folder.socket("dying"), lambda r: None if r == b"die" else r)
        peers.append(dying)
        check(client.ask("recv dying text:warm") == ok_line(b"warm"), "before dying")
        answer = client.ask("recv dying text:die")
        check(answer == "error TransactNamedPipe failed: the other end closed the pipe before replying",
              f"mid-transaction death: {answer}")
        check(client.ask("recv dying text:after") == ok_line(b"after"), "after the death")
        check(dying.connections == 2, f"the dropped client was not replaced ({dying.connections} connections)")

        # A reply that comes too late never answers the next request.
        slow = Peer(folder.socket("slow"), lambda r: (time.sleep(1.0), r)[1] if r == b"slow" else r)
        peers.append(slow)
        check(client.ask("recvt 100 slow text:slow") == "error TransactNamedPipe failed: no reply within 100ms",
              "reply time-out")
        check(client.ask("recvt 5000 slow text:quick") == ok_line(b"quick"), "the late reply answered the next request")

        # A server of another user is refused.
        if not is_root():
            print("skip: a server of another user needs the super-user to run")
        else:
            os.chmod(folder.path, 0o777)
            path = folder.socket("foreign")
            code = ("import socket,sys,time\n"
                    "s=socket.socket(socket.AF_UNIX,socket.SOCK_SEQPACKET)\n"
                    "s.bind(sys.argv[1]);s.listen(1)\n"
                    "s.settimeout(10)\n"
                    "try:\n"
                    "  c,_=s.accept();m=c.recv(100)\n"
                    "  sys.stdout.write('got %r\\n'%m)\n"
                    "except Exception as e:\n"
                    "  sys.stdout.write('none\\n')\n")
            foreign = subprocess.Popen(as_other_user() + ["/usr/bin/python3", "-c", code, path],
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            check(wait_for(lambda: os.path.exists(path)), "the foreign server did not start")
            answer = client.ask("recv foreign text:secret")
            check(answer.startswith(f"error failed to connect to named pipe {path}: "
                                    "pipe peer of another user refused (uid 65534"), f"foreign server: {answer}")
            out, err = foreign.communicate(timeout=30)
            check(b"secret" not in out, f"the foreign server got the request: {out!r} {err!r}")
            check(oct(os.stat(folder.path).st_mode & 0o777) == oct(0o700), "the pipe folder was not narrowed again")
    finally:
        client.close()
        for p in peers:
            p.stop()
        folder.remove()
    finish()


if __name__ == "__main__":
    main()

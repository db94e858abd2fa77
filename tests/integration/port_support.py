"""A free port of 127.0.0.1 for a server a script starts later, or for a peer that must find nothing."""

import socket


def free_port():
    """A port where nothing listens. A connection to it is closed from the listening end first, which
    leaves that end waiting out TIME_WAIT on the port: the system hands the port to no other socket
    (tests running beside this one) meanwhile, while a server that reuses addresses (ours, node's,
    gRPC's) can still take it."""
    with socket.socket() as listener:
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        port = listener.getsockname()[1]
        with socket.create_connection(("127.0.0.1", port)) as client:
            accepted, _ = listener.accept()
            accepted.close()
            client.recv(1)  # the listening end's close has arrived
    return port

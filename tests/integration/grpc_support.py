"""Shared helpers of the command-service integration tests: the programs, a temporary home, the test
service vorn-fake-query and the Python stubs generated from the schema."""

import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import time

BIN = os.environ.get("VORN_BIN_DIR", "")
SOURCE = os.environ.get("VORN_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
VORN = os.path.join(BIN, "vorn")
FAKE = os.path.join(BIN, "vorn-fake-query")
PROTO_DIR = os.path.join(SOURCE, "source", "helper", "grpcclient", "query")
ANSI = re.compile(r"\x1b\[[0-9;]*m")


def port_in_use(port):
    """True when something listens on 127.0.0.1:port or the port cannot be bound."""
    with socket.socket() as s:
        s.settimeout(1)
        if s.connect_ex(("127.0.0.1", port)) == 0:
            return True
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            return True
    return False


def run_vorn(args, home, endpoint=None, timeout=20):
    """Runs vorn with the words; returns (exit status, stdout without colours)."""
    env = dict(os.environ, HOME=home)
    for name in ("HOMEDRIVE", "HOMEPATH", "USERPROFILE", "LOCALAPPDATA", "VORN_REMOTE_ENDPOINT"):
        env.pop(name, None)
    if endpoint is not None:
        env["VORN_REMOTE_ENDPOINT"] = endpoint
    p = subprocess.run([VORN] + args, env=env, cwd=home, capture_output=True, timeout=timeout)
    return p.returncode, ANSI.sub("", p.stdout.decode("utf-8", "replace"))


class FakeService:
    """vorn-fake-query on a port of its own (0: a free one), logging to a file."""

    def __init__(self, folder, *flags, port=0, rules=None):
        self.log = os.path.join(folder, "fake-%d.jsonl" % len(os.listdir(folder)))
        args = [FAKE, "--port", str(port), "--log", self.log]
        if rules is not None:
            path = self.log + ".rules.json"
            with open(path, "w") as f:
                json.dump(rules, f)
            args += ["--rules", path]
        self.proc = subprocess.Popen(args + list(flags), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        line = self.proc.stdout.readline().decode()
        if not line.startswith("PORT "):
            self.proc.kill()
            raise RuntimeError("vorn-fake-query did not start: " + self.proc.stderr.read().decode())
        self.port = int(line.split()[1])
        self.endpoint = "127.0.0.1:%d" % self.port

    def requests(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return [json.loads(line) for line in f if line.strip()]

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()
        self.proc.stderr.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def python_stubs(folder):
    """Generates query_pb2 and query_pb2_grpc from the schema into folder and imports them."""
    subprocess.run(["/usr/bin/python3", "-m", "grpc_tools.protoc", "-I", PROTO_DIR, "--python_out=" + folder,
                    "--grpc_python_out=" + folder, os.path.join(PROTO_DIR, "query.proto")], check=True)
    sys.path.insert(0, folder)
    import query_pb2  # noqa: E402
    import query_pb2_grpc  # noqa: E402
    return query_pb2, query_pb2_grpc


# Bytes that decode as no message of the schema: a field key whose varint never ends.
UNDECODABLE = b"\xff\xff\xff\xff\x0f"


def raw_server(method, respond):
    """A python3-grpcio server of one bidirectional call of StreamQuery ("SendStream", "BeatStream")
    that answers with the raw bytes respond(requests, context) yields; returns (server, endpoint)."""
    from concurrent import futures

    import grpc
    # Without (de)serializers the messages are the bytes as they are.
    handler = grpc.method_handlers_generic_handler("query.StreamQuery",
                                                   {method: grpc.stream_stream_rpc_method_handler(respond)})
    server = grpc.server(futures.ThreadPoolExecutor(max_workers=4), options=[("grpc.so_reuseport", 0)])
    server.add_generic_rpc_handlers((handler,))
    port = server.add_insecure_port("127.0.0.1:0")
    server.start()
    return server, "127.0.0.1:%d" % port


def undecodable_answer(after):
    """A respond function for raw_server: one undecodable answer to the first request, then the call
    ends with success ("end") or stays open until the client ends it ("keep")."""
    def respond(requests, context):
        for _ in requests:
            yield UNDECODABLE
            if after == "keep":
                while context.is_active():
                    time.sleep(0.05)
            return
    return respond


def temp_folder():
    return tempfile.TemporaryDirectory(prefix="vorn-grpc-")

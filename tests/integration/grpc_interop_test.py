"""The command-service schema with an independent gRPC implementation (Debian python3-grpcio, stubs
generated from the same schema at test time): its client against our test service, our client (the
vorn console) against its server, and the schema's shape as the generator reads it."""

import os
import queue
import sys
import threading
import time
import unittest
from concurrent import futures

import grpc
from google.protobuf import descriptor_pb2

sys.dont_write_bytecode = True  # nothing is written beside the scripts
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from grpc_support import (FakeService, python_stubs, raw_server, run_vorn, temp_folder,  # noqa: E402
                          undecodable_answer)

STUBS = temp_folder()
pb, pb_grpc = python_stubs(STUBS.name)

MESSAGES = [
    "StreamRequest", "StreamResponse", "StreamBeatRequest", "StreamBeatResponse",
    "QueueNewRequest", "QueueNewResponse", "ListNewRequest", "ListNewResponse",
    "StackNewRequest", "StackNewResponse", "StorageNewRequest", "StorageNewResponse",
    "StackPushRequest", "EnqueueRequest", "EnqueueResponse", "DequeueRequest", "DequeueResponse",
    "ListAddRequest", "ListAddResponse", "ListGetRequest", "ListGetResponse",
    "ListRemoveAtRequest", "ListRemoveAtResponse", "StackPushResponse", "StackPopRequest",
    "StackPopResponse", "StorageSetRequest", "StorageSetResponse", "StorageGetRequest",
    "StorageGetResponse", "StorageRemoveAtRequest", "StorageRemoveAtResponse", "ClearRequest",
    "ClearResponse",
]
RPCS = [
    ("SendStream", "StreamRequest", "StreamResponse"),
    ("BeatStream", "StreamBeatRequest", "StreamBeatResponse"),
    ("QueueNew", "QueueNewRequest", "QueueNewResponse"),
    ("QueueEnqueue", "EnqueueRequest", "EnqueueResponse"),
    ("QueueDequeue", "DequeueRequest", "DequeueResponse"),
    ("QueueClear", "ClearRequest", "ClearResponse"),
    ("ListNew", "ListNewRequest", "ListNewResponse"),
    ("ListAdd", "ListAddRequest", "ListAddResponse"),
    ("ListGet", "ListGetRequest", "ListGetResponse"),
    ("ListRemoveAt", "ListRemoveAtRequest", "ListRemoveAtResponse"),
    ("ListClear", "ClearRequest", "ClearResponse"),
    ("StackNew", "StackNewRequest", "StackNewResponse"),
    ("StackPush", "StackPushRequest", "StackPushResponse"),
    ("StackPop", "StackPopRequest", "StackPopResponse"),
    ("StackClear", "ClearRequest", "ClearResponse"),
    ("StorageNew", "StorageNewRequest", "StorageNewResponse"),
    ("StorageSet", "StorageSetRequest", "StorageSetResponse"),
    ("StorageGet", "StorageGetRequest", "StorageGetResponse"),
    ("StorageRemoveAt", "StorageRemoveAtRequest", "StorageRemoveAtResponse"),
    ("StorageClear", "ClearRequest", "ClearResponse"),
]


class SchemaTest(unittest.TestCase):
    def setUp(self):
        self.file = descriptor_pb2.FileDescriptorProto.FromString(pb.DESCRIPTOR.serialized_pb)

    def fields(self, message):
        m = next(m for m in self.file.message_type if m.name == message)
        return [(f.name, f.number, f.type, f.label) for f in m.field]

    def test_messages_and_service(self):
        self.assertEqual(self.file.package, "query")
        self.assertEqual(self.file.syntax, "proto3")
        self.assertEqual(list(self.file.dependency), [])
        self.assertEqual([m.name for m in self.file.message_type], MESSAGES)
        self.assertEqual([s.name for s in self.file.service], ["StreamQuery"])
        got = [(m.name, m.input_type, m.output_type, m.client_streaming, m.server_streaming)
               for m in self.file.service[0].method]
        self.assertEqual(got, [(n, ".query." + a, ".query." + b, True, True) for n, a, b in RPCS])

    def test_layout_points(self):
        F = descriptor_pb2.FieldDescriptorProto
        one, many = F.LABEL_OPTIONAL, F.LABEL_REPEATED
        self.assertEqual(self.fields("ListRemoveAtRequest"), [("index", 1, F.TYPE_INT32, one)])
        self.assertEqual(self.fields("StreamBeatResponse"),
                         [("key", 1, F.TYPE_STRING, one), ("message", 2, F.TYPE_STRING, many)])
        self.assertEqual(self.fields("StorageSetRequest"),
                         [("key", 1, F.TYPE_STRING, one), ("itemkey", 2, F.TYPE_STRING, one),
                          ("value", 3, F.TYPE_BYTES, one)])
        for name in ("DequeueResponse", "ListGetResponse", "StackPopResponse", "StorageGetResponse",
                     "StorageRemoveAtResponse"):
            self.assertEqual(self.fields(name), [("value", 1, F.TYPE_BYTES, one), ("success", 2, F.TYPE_BOOL, one)])
        self.assertEqual(self.fields("QueueNewRequest"), [("key", 1, F.TYPE_STRING, one), ("maxsize", 2, F.TYPE_INT32, one)])
        for m in pb.DESCRIPTOR.message_types_by_name.values():
            for f in m.fields:
                self.assertEqual(f.json_name, f.name)


class PythonClientTest(unittest.TestCase):
    """Debian's gRPC client against vorn-fake-query."""

    def setUp(self):
        self.tmp = temp_folder()
        self.fake = FakeService(self.tmp.name, "--action", "echo", "--beat", "answer")
        self.channel = grpc.insecure_channel(self.fake.endpoint)
        self.stub = pb_grpc.StreamQueryStub(self.channel)

    def tearDown(self):
        self.channel.close()
        self.fake.close()
        self.tmp.cleanup()

    def test_send_stream_answers_each_request(self):
        requests = [pb.StreamRequest(key="set", message="SET g k v"), pb.StreamRequest(key="", message="ls repo")]
        answers = list(self.stub.SendStream(iter(requests), timeout=10))
        self.assertEqual([(a.key, a.message) for a in answers], [("set", "SET g k v"), ("", "ls repo")])
        self.assertEqual([(r["key"], r["message"]) for r in self.fake.requests()],
                         [("set", "SET g k v"), ("", "ls repo")])

    def test_beat_stream(self):
        beats = [pb.StreamBeatRequest(key="vorn", message="2024-03-05T07:08:09+09:00")]
        answers = list(self.stub.BeatStream(iter(beats), timeout=10))
        self.assertEqual(len(answers), 1)
        self.assertEqual((answers[0].key, list(answers[0].message)), ("vorn", ["2024-03-05T07:08:09+09:00"]))


class SendStreamServicer(pb_grpc.StreamQueryServicer):
    def __init__(self, mode):
        self.mode = mode
        self.got = queue.Queue()

    def SendStream(self, request_iterator, context):
        for request in request_iterator:
            self.got.put((request.key, request.message))
            if self.mode == "answer":
                yield pb.StreamResponse(key=request.key, message="py:" + request.message)
            elif self.mode == "abort":
                context.abort(grpc.StatusCode.INTERNAL, "boom")
            elif self.mode == "never":
                while context.is_active():
                    time.sleep(0.05)
                return


class OurClientTest(unittest.TestCase):
    """The vorn console against Debian's gRPC server."""

    def start(self, mode):
        self.servicer = SendStreamServicer(mode)
        self.server = grpc.server(futures.ThreadPoolExecutor(max_workers=4), options=[("grpc.so_reuseport", 0)])
        pb_grpc.add_StreamQueryServicer_to_server(self.servicer, self.server)
        port = self.server.add_insecure_port("127.0.0.1:0")
        self.server.start()
        return "127.0.0.1:%d" % port

    def setUp(self):
        self.tmp = temp_folder()
        self.server = None

    def tearDown(self):
        if self.server is not None:
            self.server.stop(grace=None)
        self.tmp.cleanup()

    def test_forwarded_command(self):
        endpoint = self.start("answer")
        rc, out = run_vorn(["SET", "g", "k", "v"], self.tmp.name, endpoint)
        self.assertEqual((rc, out), (0, "py:SET g k v\n"))
        self.assertEqual(self.servicer.got.get(timeout=5), ("set", "SET g k v"))
        self.assertTrue(self.servicer.got.empty())

    def test_failures(self):
        cases = [
            ("abort", "[SERVER]An error occurred failed to receive response: INTERNAL: boom"),
            ("never", "[SERVER]An error occurred failed to receive response: DEADLINE_EXCEEDED"),
        ]
        for mode, expected in cases:
            with self.subTest(mode=mode):
                endpoint = self.start(mode)
                rc, out = run_vorn(["get", "a", "b"], self.tmp.name, endpoint, timeout=15)
                self.assertEqual(rc, 0)
                self.assertTrue(out.startswith(expected), out)
                self.assertEqual(self.servicer.got.get(timeout=5), ("get", "get a b"))
                self.server.stop(grace=None)
                self.server = None

    def test_answer_that_does_not_decode(self):
        expected = "[SERVER]An error occurred failed to receive response: INTERNAL: the response could not be decoded\n"
        for after in ("keep", "end"):
            with self.subTest(after=after):
                self.server, endpoint = raw_server("SendStream", undecodable_answer(after))
                try:
                    got = run_vorn(["get", "a", "b"], self.tmp.name, endpoint, timeout=15)
                finally:
                    self.server.stop(grace=None)
                    self.server = None
                self.assertEqual(got, (0, expected))


if __name__ == "__main__":
    try:
        unittest.main(verbosity=2)
    finally:
        STUBS.cleanup()

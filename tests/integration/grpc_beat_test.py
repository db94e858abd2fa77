"""The heartbeat (vorn-beat) against a BeatStream server of Debian's python3-grpcio, stubs generated
from the schema: key "vorn" and the time once a second from the start, a server ending the stream
ends only the heartbeat, a failing stream (also one whose answer does not decode) ends the process
with status 0, a silent server keeps it waiting, and an unreachable server is logged."""

import datetime
import os
import re
import subprocess
import sys
import threading
import time
import unittest
from concurrent import futures

import grpc

sys.dont_write_bytecode = True  # nothing is written beside the scripts
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from grpc_support import ANSI, BIN, python_stubs, raw_server, temp_folder, undecodable_answer  # noqa: E402
from port_support import free_port  # noqa: E402

STUBS = temp_folder()
pb, pb_grpc = python_stubs(STUBS.name)
BEAT = os.path.join(BIN, "vorn-beat")
RFC3339 = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)$")
RETURNED = "BeatOn returned"


class BeatServicer(pb_grpc.StreamQueryServicer):
    """Takes beats; "answer" answers each, "silent" none. After `count` beats the stream ends
    ("end": success status, "abort": an error status), or goes on ("keep")."""

    def __init__(self, answer, after, count):
        self.answer, self.after, self.count = answer, after, count
        self.beats = []  # (arrival, key, message)
        self.lock = threading.Lock()

    def BeatStream(self, request_iterator, context):
        for beat in request_iterator:
            with self.lock:
                self.beats.append((time.monotonic(), beat.key, beat.message))
                n = len(self.beats)
            if self.answer:
                yield pb.StreamBeatResponse(key=beat.key, message=[beat.message])
            if n >= self.count:
                if self.after == "end":
                    return
                if self.after == "abort":
                    context.abort(grpc.StatusCode.UNAVAILABLE, "beat refused")

    def seen(self):
        with self.lock:
            return list(self.beats)


class BeatTest(unittest.TestCase):
    def setUp(self):
        self.server = None
        self.proc = None

    def tearDown(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        if self.server is not None:
            self.server.stop(grace=None)

    def serve(self, answer, after, count):
        self.servicer = BeatServicer(answer, after, count)
        self.server = grpc.server(futures.ThreadPoolExecutor(max_workers=4), options=[("grpc.so_reuseport", 0)])
        pb_grpc.add_StreamQueryServicer_to_server(self.servicer, self.server)
        port = self.server.add_insecure_port("127.0.0.1:0")
        self.server.start()
        return "127.0.0.1:%d" % port

    def start(self, endpoint):
        self.proc = subprocess.Popen([BEAT, endpoint], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)

    def finish(self, timeout=30):
        out, _ = self.proc.communicate(timeout=timeout)
        return self.proc.returncode, ANSI.sub("", out.decode("utf-8", "replace"))

    def check_beats(self, beats):
        stamps = []
        for _, key, message in beats:
            self.assertEqual(key, "vorn")
            self.assertRegex(message, RFC3339)
            stamp = datetime.datetime.fromisoformat(message.replace("Z", "+00:00"))
            age = abs((datetime.datetime.now(datetime.timezone.utc) - stamp).total_seconds())
            self.assertLess(age, 120, message)
            stamps.append(stamp)
        # Each beat carries the time it is sent: two sleeps of a second lie between the first and the
        # third beat, so their whole-second stamps differ.
        self.assertEqual(stamps, sorted(stamps))
        if len(stamps) >= 3:
            self.assertLess(stamps[0], stamps[-1], [m for _, _, m in beats])
        # One beat a second: the sender sleeps a second between beats.
        for (t0, _, _), (t1, _, _) in zip(beats, beats[1:]):
            self.assertGreaterEqual(t1 - t0, 0.9)

    def test_server_ending_the_stream_ends_only_the_heartbeat(self):
        self.start(self.serve(True, "end", 3))
        rc, out = self.finish()
        self.assertEqual(rc, 0, out)
        self.assertIn("closed server", out)
        self.assertTrue(out.rstrip().endswith(RETURNED), out)
        self.assertNotIn("[EXECUTE] os exit", out)
        beats = self.servicer.seen()
        self.assertEqual(len(beats), 3)
        self.check_beats(beats)

    def test_failing_stream_ends_the_process_with_status_0(self):
        self.start(self.serve(True, "abort", 2))
        rc, out = self.finish()
        self.assertEqual(rc, 0, out)
        self.assertIn("Error receiving response: UNAVAILABLE: beat refused", out)
        self.assertIn("[EXECUTE] os exit", out)
        self.assertLess(out.index("Error receiving response"), out.index("[EXECUTE] os exit"))
        self.assertNotIn(RETURNED, out)
        self.check_beats(self.servicer.seen())

    def test_silent_server_keeps_it_waiting_until_the_server_goes(self):
        self.start(self.serve(False, "keep", 0))
        deadline = time.monotonic() + 30
        while len(self.servicer.seen()) < 3 and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertGreaterEqual(len(self.servicer.seen()), 3, "the beats stopped")
        self.assertIsNone(self.proc.poll(), "the heartbeat ended while the server was silent")
        self.check_beats(self.servicer.seen())
        self.server.stop(grace=None)
        self.server = None
        rc, out = self.finish()
        self.assertEqual(rc, 0, out)
        self.assertIn("[EXECUTE] os exit", out)

    def test_answer_that_does_not_decode_is_a_receive_error(self):
        for after in ("keep", "end"):
            with self.subTest(after=after):
                self.server, endpoint = raw_server("BeatStream", undecodable_answer(after))
                try:
                    self.start(endpoint)
                    rc, out = self.finish()
                finally:
                    if self.proc.poll() is None:
                        self.proc.kill()
                        self.proc.wait()
                    self.server.stop(grace=None)
                    self.server = None
                self.assertEqual(rc, 0, out)
                self.assertIn("Error receiving response: INTERNAL: the response could not be decoded", out)
                self.assertIn("[EXECUTE] os exit", out)
                self.assertNotIn("closed server", out)
                self.assertNotIn(RETURNED, out)

    def test_unreachable_server_is_logged_and_returns(self):
        self.start("127.0.0.1:%d" % free_port())
        rc, out = self.finish()
        self.assertEqual(rc, 0, out)
        self.assertIn("[CLOSED]Error creating stream: UNAVAILABLE", out)
        self.assertTrue(out.rstrip().endswith(RETURNED), out)


if __name__ == "__main__":
    try:
        unittest.main(verbosity=2)
    finally:
        STUBS.cleanup()

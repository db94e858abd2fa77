"""Console commands forwarded to the command service: keys, messages, the reply as the one line,
and the "[SERVER]" error when nothing answers, ends early or never answers."""

import os
import re
import sys
import time
import unittest

sys.dont_write_bytecode = True  # nothing is written beside the scripts
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from grpc_support import FakeService, port_in_use, run_vorn, temp_folder  # noqa: E402

RFC3339 = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)$")
NOT_RUNNING = "[SERVER]An error occurred the vorn-api-server not running ("


class ForwardTest(unittest.TestCase):
    def setUp(self):
        self.tmp = temp_folder()
        self.home = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def test_nothing_listening_on_the_command_port(self):
        if port_in_use(51000):
            self.skipTest("port 51000 is in use on this machine")
        start = time.monotonic()
        rc, out = run_vorn(["get", "a", "b"], self.home)
        self.assertLess(time.monotonic() - start, 10, out)
        self.assertEqual(rc, 0)
        self.assertTrue(out.startswith(NOT_RUNNING), out)
        self.assertTrue(out.endswith(")\n"), out)
        self.assertEqual(out.count("\n"), 1, out)

    def test_default_endpoint_reaches_the_service_on_51000(self):
        if port_in_use(51000):
            self.skipTest("port 51000 is in use on this machine")
        with FakeService(self.home, "--reply", "up 3s", port=51000) as fake:
            # An empty VORN_REMOTE_ENDPOINT is as none.
            for endpoint in (None, ""):
                rc, out = run_vorn(["status"], self.home, endpoint)
                self.assertEqual((rc, out), (0, "up 3s\n"), repr(endpoint))
            request = {"rpc": "SendStream", "key": "status", "message": "status"}
            self.assertEqual(fake.requests(), [request, request])

    def test_keys_and_messages(self):
        cases = [
            (["SET", "g", "k", "v"], "set", "SET g k v"),
            (["get", "a", "b"], "get", "get a b"),
            (["x.vsml"], "vsml", "vsml x.vsml"),
            (["vsml", "run.vsml"], "vsml", "vsml vsml run.vsml"),
            (["dir/port.vcml"], "vcml", "vcml dir/port.vcml"),
            (["vscl", "a"], "vscl", "vscl vscl a"),
            (["queue", "q1", "--view"], "queue", "queue q1 --view"),
            (["Shutdown", "7"], "shutdown", "Shutdown 7"),
        ]
        with FakeService(self.home, "--reply", "reply text") as fake:
            for words, key, message in cases:
                with self.subTest(words=words):
                    rc, out = run_vorn(words, self.home, fake.endpoint)
                    self.assertEqual((rc, out), (0, "reply text\n"))
                    got = fake.requests()[-1]
                    self.assertEqual((got["key"], got["message"]), (key, message))
            rc, out = run_vorn(["latency", "more", "words"], self.home, fake.endpoint)
            self.assertEqual((rc, out), (0, "reply text\n"))
            got = fake.requests()[-1]
            self.assertEqual(got["key"], "latency")
            word, stamp = got["message"].split(" ")
            self.assertEqual(word, "latency")
            self.assertRegex(stamp, RFC3339)
            self.assertEqual(len(fake.requests()), len(cases) + 1)

    def test_reply_is_the_one_line_whatever_it_holds(self):
        rules = [
            {"key": "date", "reply": "NOT-FOUND-HANDLER"},
            {"key": "flow", "reply": "[ERROR]no flow"},
            {"key": "uptime", "action": "empty"},
            {"key": "request", "action": "echo"},
        ]
        cases = [
            (["date"], "NOT-FOUND-HANDLER\n"),
            (["flow", "x"], "[ERROR]no flow\n"),
            (["uptime"], "\n"),
            (["request", "a  b"], "request a  b\n"),
        ]
        with FakeService(self.home, rules=rules) as fake:
            for words, expected in cases:
                with self.subTest(words=words):
                    self.assertEqual(run_vorn(words, self.home, fake.endpoint), (0, expected))

    def test_server_that_fails_the_exchange(self):
        cases = [
            ("never", "[SERVER]An error occurred failed to receive response: DEADLINE_EXCEEDED"),
            ("close", "[SERVER]An error occurred failed to receive response: end of stream"),
            ("error", "[SERVER]An error occurred failed to receive response: UNAVAILABLE: fake failure"),
        ]
        for action, expected in cases:
            with self.subTest(action=action), FakeService(self.home, "--action", action) as fake:
                start = time.monotonic()
                rc, out = run_vorn(["get", "a", "b"], self.home, fake.endpoint, timeout=15)
                elapsed = time.monotonic() - start
                # The 3-second deadline bounds the wait; nothing waits past it.
                self.assertLess(elapsed, 10, out)
                if action == "never":
                    self.assertGreaterEqual(elapsed, 2.9, out)
                self.assertEqual(rc, 0)
                self.assertTrue(out.startswith(expected), out)
                self.assertEqual(out.count("\n"), 1, out)
                self.assertEqual(fake.requests()[-1]["message"], "get a b")

    def test_server_gone(self):
        with FakeService(self.home) as fake:
            endpoint = fake.endpoint
        rc, out = run_vorn(["status"], self.home, endpoint)
        self.assertEqual(rc, 0)
        self.assertTrue(out.startswith(NOT_RUNNING), out)

    def test_short_lines_are_not_forwarded(self):
        with FakeService(self.home) as fake:
            for words in (["get"], ["set", "a"], ["list"], ["shutdown"]):
                with self.subTest(words=words):
                    rc, out = run_vorn(words, self.home, fake.endpoint)
                    self.assertEqual(rc, 0)
                    self.assertIn("A mismatch occurred between the provided arguments", out)
            self.assertEqual(fake.requests(), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)

#!/usr/bin/env bash
# Fuzzes the pipe server's length-prefixed messages (records read by ReadMessage, messages written at
# once and through the queue) for 30 seconds (FUZZ_SECONDS) under AddressSanitizer and
# UndefinedBehaviorSanitizer; any crash, leak, sanitizer report or broken property fails the test.
set -euo pipefail
src=${VORN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
FUZZ_SECONDS=${FUZZ_SECONDS:-30} exec bash "$src/tests/fuzz/check.sh" run_pipe_message.sh "pipe message fuzzing"

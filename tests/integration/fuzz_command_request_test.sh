#!/usr/bin/env bash
# Fuzzes the command pipe's request text (words, password cut, safe log form) for 30 seconds
# (FUZZ_SECONDS) under AddressSanitizer and UndefinedBehaviorSanitizer; any crash, leak, sanitizer
# report or broken property fails the test.
set -euo pipefail
src=${VORN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
FUZZ_SECONDS=${FUZZ_SECONDS:-30} exec bash "$src/tests/fuzz/check.sh" run_command_request.sh "command request fuzzing"

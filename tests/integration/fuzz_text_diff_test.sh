#!/usr/bin/env bash
# Fuzzes the folder watcher's character diff (both texts rebuilt from the runs, before and after
# each clean-up) for 30 seconds (FUZZ_SECONDS) under AddressSanitizer and UndefinedBehaviorSanitizer;
# any crash, leak, sanitizer report or broken property fails the test.
set -euo pipefail
src=${VORN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
FUZZ_SECONDS=${FUZZ_SECONDS:-30} exec bash "$src/tests/fuzz/check.sh" run_text_diff.sh "text diff fuzzing"

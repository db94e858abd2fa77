#!/usr/bin/env bash
# Fuzzes the GEM project files (".gem" key=value lines, ".sv" status-variable lines, each saved and
# read back) for 30 seconds (FUZZ_SECONDS) under AddressSanitizer and UndefinedBehaviorSanitizer;
# any crash, leak, sanitizer report or broken property fails the test.
set -euo pipefail
src=${VORN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
FUZZ_SECONDS=${FUZZ_SECONDS:-30} exec bash "$src/tests/fuzz/check.sh" run_gem_files.sh "GEM file fuzzing"

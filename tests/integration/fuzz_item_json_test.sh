#!/usr/bin/env bash
# Fuzzes the item JSON reader and the text inference for 60 seconds (FUZZ_SECONDS) under
# AddressSanitizer and UndefinedBehaviorSanitizer; any crash, leak or sanitizer report fails the test.
set -euo pipefail
src=${VORN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
exec bash "$src/tests/fuzz/check.sh" run_item_json.sh "item JSON fuzzing"

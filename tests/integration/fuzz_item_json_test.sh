#!/usr/bin/env bash
# Fuzzes the item JSON reader and the text inference for 60 seconds (FUZZ_SECONDS) under
# AddressSanitizer and UndefinedBehaviorSanitizer; any crash, leak or sanitizer report fails the test.
set -euo pipefail
src=${VORN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if bash "$src/tests/fuzz/run_item_json.sh" "$work" >"$work/log" 2>&1; then
  grep -E "^Done [0-9]+ runs" "$work/log" || true
  echo "item JSON fuzzing: no findings"
else
  tail -n 80 "$work/log"
  for a in "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-*; do
    [ -e "$a" ] && { echo "artifact $(basename "$a"):"; od -c "$a" | head -n 20; }
  done
  exit 1
fi

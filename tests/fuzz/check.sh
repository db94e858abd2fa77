#!/usr/bin/env bash
# Runs one fuzz script (FUZZ_SECONDS, default 60) in a fresh folder and reports: the run count and
# "<what>: no findings", or the end of the log and every artifact, failing.
# Usage: check.sh SCRIPT WHAT
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if bash "$here/$1" "$work" >"$work/log" 2>&1; then
  grep -E "^Done [0-9]+ runs" "$work/log" || true
  echo "$2: no findings"
else
  tail -n 80 "$work/log"
  for a in "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-*; do
    [ -e "$a" ] && { echo "artifact $(basename "$a"):"; od -An -c -tx1 "$a" | head -n 20; }
  done
  exit 1
fi

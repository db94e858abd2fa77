#!/usr/bin/env bash
# Runs every benchmark program of the build; each reports its own reference in the same run.
set -euo pipefail
build=${1:-build}
status=0
for b in "$build"/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_counters_tabular=true || status=1
done
# Scripts that compare with outside peers (node): the peers come from the integration tests' setup.
for s in "$(dirname "$0")"/bench_*.mjs; do
  [ -f "$s" ] || continue
  echo "== $(basename "$s")"
  { bash "$(dirname "$0")/../tests/integration/setup.sh" && VORN_BIN_DIR="$build/bin" node "$s"; } || status=1
done
exit $status

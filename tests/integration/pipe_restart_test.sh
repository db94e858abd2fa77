#!/usr/bin/env bash
# A command pipe server started under the name of one that is stopping: the stopping one removes
# its socket file only while the file is its own (every unlink of it held back under strace, so the
# new server starts in between), and the new server is reached once the old one has ended.
set -uo pipefail

bin=${VORN_BIN_DIR:?VORN_BIN_DIR not set}
pipetool=$bin/vorn-pipe

if ! command -v strace >/dev/null || ! strace -f -o /dev/null -e trace=unlink true 2>/dev/null; then
  echo "skip: strace cannot trace here"
  exit 77  # CTest shows 77 as skipped
fi

tmp=$(mktemp -d)
cleanup() {
  [ -n "${second:-}" ] && kill -TERM "$second" 2>/dev/null && wait "$second" 2>/dev/null
  [ -n "${first:-}" ] && kill -KILL "$first" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
export VORN_PIPE_DIR=$tmp/pipe

. "$(dirname "${BASH_SOURCE[0]}")/check_support.sh"
ready() { grep -q "Transaction server is ready for client connections" "$1" 2>/dev/null; }
# await FILE: waits (up to 10 s) until the server writing FILE says it is ready.
await() {
  local i
  for i in $(seq 1 100); do
    ready "$1" && return 0
    sleep 0.1
  done
  return 1
}

# The first server, with each unlink held back for two seconds.
(exec strace -f -o /dev/null -e trace=unlink -e inject=unlink:delay_enter=2000000 \
  "$pipetool" serve restart >"$tmp/first.out" 2>&1) &
tracer=$!
if ! await "$tmp/first.out"; then
  fail "the first server starts"
  exit 1
fi
first=$(pgrep -P "$tracer" | head -1)
kill -TERM "$first"

# The second server under the same name, tried again while the first still takes it.
for attempt in $(seq 1 100); do
  "$pipetool" serve restart >"$tmp/second.out" 2>&1 &
  second=$!
  # Ready, or ended because the first still had the name (a server waiting for its turn waits).
  while ! ready "$tmp/second.out" && kill -0 "$second" 2>/dev/null; do sleep 0.05; done
  ready "$tmp/second.out" && break
  wait "$second" 2>/dev/null
  second=
done
if [ -n "$second" ]; then pass "the second server starts"; else fail "the second server starts"; fi

wait "$tracer"
first=
if [ -S "$VORN_PIPE_DIR/restart" ]; then pass "the socket file stays"; else fail "the socket file stays"; fi
answer=$(echo "recv restart text:echo" | timeout 20 "$pipetool" client)
if [[ $answer == ok* ]]; then pass "the second server answers"; else fail "the second server answers: $answer"; fi

finish

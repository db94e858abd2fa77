#!/usr/bin/env bash
# vorn pull and push ended by SIGINT or SIGTERM while a file is half written (every fsync held back
# under strace, so the new file waits beside its target): the process ends by the signal, no new
# file is left in the project or data folder, and the same command run again gives what an
# uninterrupted run gives.
set -uo pipefail

bin=${VORN_BIN_DIR:?VORN_BIN_DIR not set}
vorn=$bin/vorn
. "$(dirname "${BASH_SOURCE[0]}")/repo_support.sh"

if ! command -v strace >/dev/null || ! strace -f -o /dev/null -e trace=fsync true 2>/dev/null; then
  echo "skip: strace cannot trace here"
  exit 77  # CTest shows 77 as skipped
fi

# The files of a folder tree with their contents' sums, one a line.
sums() { (cd "$1" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 sha1sum); }
# New files of a write under way below the folders given.
leftovers() { find "$@" -name '.vorn-*.tmp' 2>/dev/null; }

# A project of many files and one big one, pushed; "clean" is what an uninterrupted pull gives.
mkdir -p "$tmp/src" && cd "$tmp/src" || exit 1
"$vorn" new line1 >/dev/null 2>&1
for i in $(seq 1 300); do printf 'function f%d() { return %d; }\n' "$i" "$i" >"vorn/app/f$i.js"; done
head -c 8000000 /dev/urandom | base64 -w 100 >vorn/app/big.js
"$vorn" push >out.push 2>&1
check "push of the project" has_line out.push "[PUSH] $store"
mkdir -p "$tmp/clean" && cd "$tmp/clean" || exit 1
"$vorn" pull line1 >/dev/null 2>&1
sums vorn >"$tmp/clean.sums"

# interrupted SIGNAL FOLDER COMMAND...: runs vorn with every fsync held back, sends SIGNAL to it
# while a new file waits beside its target, and checks how it ended.
interrupted() {
  local sig=$1 folder=$2
  shift 2
  cd "$folder" || return 1
  leftovers "$folder" "$data" | xargs -r rm -f
  # A job started in the background of a script ignores SIGINT unless told otherwise.
  env --default-signal=INT,TERM strace -f -o /dev/null -e trace=fsync -e inject=fsync:delay_enter=400000 \
    "$vorn" "$@" >out.run 2>&1 &
  local tracer=$! pid="" file
  for _ in $(seq 1 300); do
    file=$(leftovers "$folder" "$data" | head -1)
    if [ -n "$file" ]; then
      pid=${file##*/.vorn-}
      pid=${pid%%-*}
      break
    fi
    sleep 0.05
  done
  if [ -z "$pid" ]; then
    fail "$sig $*: a new file seen while written"
    wait "$tracer"
    return 1
  fi
  kill "-$sig" "$pid"
  wait "$tracer"
  local status=$?
  local want=$((128 + $(kill -l "$sig")))
  if [ "$status" -eq "$want" ]; then pass "$sig $*: ended by the signal"; else fail "$sig $*: ended by the signal (status $status)"; fi
  local left
  left=$(leftovers "$folder" "$data")
  if [ -z "$left" ]; then pass "$sig $*: no new file left"; else fail "$sig $*: no new file left: $left"; fi
}

for sig in INT TERM; do
  # A pull cut short, then run again.
  rm -rf "$tmp/pull" && mkdir -p "$tmp/pull"
  interrupted "$sig" "$tmp/pull" pull line1
  "$vorn" pull line1 >/dev/null 2>&1
  sums vorn >"$tmp/pull.sums"
  same "$sig pull: the pull run again gives the clean pull" "$tmp/clean.sums" "$tmp/pull.sums"
done

for sig in INT TERM; do
  # A push cut short, then run again: the store holds what an uninterrupted push stores.
  cd "$tmp/src" || exit 1
  printf 'changed by %s\n' "$sig" >>vorn/app/f1.js
  interrupted "$sig" "$tmp/src" push
  "$vorn" push >out.push 2>&1
  check "$sig push: the push run again" has_line out.push "[PUSH] $store"
  rm -rf "$tmp/again" && mkdir -p "$tmp/again" && cd "$tmp/again" || exit 1
  "$vorn" pull line1 >/dev/null 2>&1
  sums "$tmp/src/vorn" >"$tmp/src.sums"
  sums vorn >"$tmp/again.sums"
  same "$sig push: the store holds the project" "$tmp/src.sums" "$tmp/again.sums"
  check "$sig push: no new file left" test -z "$(leftovers "$tmp/src" "$data")"
done

# A signal ignored at start (a job started in the background of a script, or by nohup-like tools for
# TERM) stays ignored: the pull goes on to its end. Each signal is ignored on its own, so the one that
# was ignored is the one looked at.
for sig in INT TERM; do
  rm -rf "$tmp/ignored" && mkdir -p "$tmp/ignored" && cd "$tmp/ignored" || exit 1
  (trap '' "$sig" && exec strace -f -o /dev/null -e trace=fsync -e inject=fsync:delay_enter=20000 "$vorn" pull line1 >out.run 2>&1) &
  runner=$!
  for _ in $(seq 1 300); do [ -n "$(leftovers "$tmp/ignored")" ] && break; sleep 0.05; done
  file=$(leftovers "$tmp/ignored" | head -1)
  pid=${file##*/.vorn-}
  [ -n "$file" ] && kill -"$sig" "${pid%%-*}"
  wait "$runner"
  check "ignored $sig: the pull ends well" test $? -eq 0
  sums vorn >"$tmp/ignored.sums"
  same "ignored $sig: the pull gives the clean pull" "$tmp/src.sums" "$tmp/ignored.sums"
done

finish

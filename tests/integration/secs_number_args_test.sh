#!/usr/bin/env bash
# vorn-secs frame and control take their numbers as decimal or 0x-prefixed hexadecimal: a decimal
# written with leading zeros keeps its decimal value, and other prefixes or signs are refused with
# the word that was wrong.
set -uo pipefail

tool=${VORN_BIN_DIR:?VORN_BIN_DIR not set}/vorn-secs
. "$(dirname "${BASH_SOURCE[0]}")/check_support.sh"

# header SESSION WANT: the frame of S1F1 with that session word carries WANT as its first two
# header bytes.
header() {
  local got
  got=$("$tool" frame "$1" 1 1 0000002A 2>&1)
  local rc=$?
  if [ "$rc" -eq 0 ] && [ "${got:12:5}" == "$2" ]; then pass "session $1"; else fail "session $1: rc $rc, got '$got'"; fi
}

# refused SESSION: refused with status 2 and an error naming the word.
refused() {
  local got
  got=$("$tool" frame "$1" 1 1 0000002A 2>&1 >/dev/null)
  local rc=$?
  if [ "$rc" -eq 2 ] && [ "$got" == "invalid session ID: $1" ]; then pass "refused $1"; else fail "refused $1: rc $rc, got '$got'"; fi
}

header 10 '00 0A'
header 010 '00 0A'
header 09 '00 09'
header 0 '00 00'
header 00 '00 00'
header 0x10 '00 10'
header 0X1f '00 1F'
header 65535 'FF FF'
header 0xFFFF 'FF FF'

for word in '' abc -1 +1 1e3 0b11 0o7 0x 0x-1 1_0 65536 0x10000 99999999999999999999; do refused "$word"; done

# The same reading in control messages: "select.req 010" is session 10.
got=$("$tool" control select.req 010 0000002A 2>&1)
if [ "$got" == "00 00 00 0A 00 0A 00 00 00 01 00 00 00 2A" ]; then pass "control session 010"; else fail "control session 010: got '$got'"; fi

finish

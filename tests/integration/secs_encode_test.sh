#!/usr/bin/env bash
# vorn-secs encode as scripts use it: bytes of values in the compact notation, one line per value,
# the encoder's error texts with exit status 1, notation errors with 2, and deep nesting.
set -uo pipefail

tool=${VORN_BIN_DIR:?VORN_BIN_DIR not set}/vorn-secs
. "$(dirname "${BASH_SOURCE[0]}")/check_support.sh"

# bytes NOTATION EXPECTED: the printed line equals EXPECTED.
bytes() {
  local got
  got=$("$tool" encode "$1" 2>&1)
  local rc=$?
  if [ "$rc" -eq 0 ] && [ "$got" == "$2" ]; then pass "$1"; else fail "$1: rc $rc, got '$got', want '$2'"; fi
}

# refused NOTATION STATUS ERROR: the exit status and the error line.
refused() {
  local got
  got=$("$tool" encode "$1" 2>&1 >/dev/null)
  local rc=$?
  if [ "$rc" -eq "$2" ] && [ "$got" == "$3" ]; then pass "refused $1"; else fail "refused $1: rc $rc, got '$got'"; fi
}

bytes 'int:70000' '71 04 00 01 11 70'
bytes 'int:-1' '71 04 FF FF FF FF'
bytes 'uint:4294967301' 'B1 04 00 00 00 05'
bytes 'COMMACK:0' '21 01 00'
bytes 'BLKDEF:-1' '21 01 FF'
bytes 'ERRCODE:5' 'B1 04 00 00 00 05'
bytes 'u1:0' 'A5 01 00'
bytes 'i1:-1' '65 01 FF'
bytes 'true' '25 01 01'
bytes 'f4:1' '91 04 3F 80 00 00'
bytes 'f8:1' '81 08 3F F0 00 00 00 00 00 00'
bytes '""' '41 00'
bytes 'x""' '21 00'
bytes 'i2[]' '69 00'
bytes '[]' '01 00'
bytes 'linked[]' '01 00'
bytes 'none' ''
bytes 'texts["A", "BC"]' '01 02 41 01 41 41 02 42 43'
bytes '[u2:1 []]' '01 02 A9 02 00 01 01 00'
bytes '[none]' '01 01 41 00'
bytes 'linked[x"00" linked[]]' '01 02 21 01 00 01 00'
bytes '"a\x00\"b"' '41 04 61 00 22 62'

# 256 text bytes take two length bytes.
long=$(printf 'a%.0s' $(seq 256))
got=$("$tool" encode "\"$long\"")
if [[ "$got" == "42 01 00 61 61 "* ]] && [ "$(wc -w <<<"$got")" -eq 259 ]; then pass "256 text bytes"; else fail "256 text bytes"; fi

# Several values give one line each.
if [ "$("$tool" encode 'u1:1' 'none' 'u1:2')" == $'A5 01 01\n\nA5 01 02' ]; then pass "one line per value"; else fail "one line per value"; fi

refused '[u1:1, unsupported:"[]bool", "x"]' 1 'unsupported data type: []bool'
refused 'unsupported:map' 1 'unsupported data type: map'
refused '[u1:1' 2 'notation: missing ] at offset 5'
refused 'u1:256' 2 'notation: u1: parsing "256": value out of range at offset 6'
refused 'u1[1 2]' 2 'notation: no sequence form of u1 at offset 0'
refused 'NOSUCH:1' 2 'notation: unknown type NOSUCH at offset 8'

# Nesting 100,000 lists deep, read from standard input.
depth=100000
got=$( { printf '[%.0s' $(seq $depth); printf ']%.0s' $(seq $depth); } | "$tool" encode - | wc -c)
# "01 01 " per level but the innermost "01 00", then the line feed.
if [ "$got" -eq $((depth * 6)) ]; then pass "deep nesting"; else fail "deep nesting: $got characters"; fi

finish

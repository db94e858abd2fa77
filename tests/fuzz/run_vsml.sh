#!/usr/bin/env bash
# Builds the fuzz target of the scenario lexer and parser with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) from the needed sources and runs it for a while (FUZZ_SECONDS, default
# 60) on a seed corpus.
# Usage: run_vsml.sh [output folder]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/build.sh"
fuzz_setup "$@"
fuzz_secs_sources
sources=(
  "$here/vsml_fuzz.cpp"
  "$s"/helper/hsms/vsml/{token,lexer,parser,parser_new,scenario_item,registry}.cpp
  "${secs_sources[@]}"
)
fuzz_build "$out" vsml_fuzz "${sources[@]}"

# Seeds: a host scenario, every kind of body, the error shapes and the one-line item form.
fuzz_seed scenario $'-> S1F13 W\n{L[2]\n{A\nMDLN01\n}\n{A\n1.0.0\n}\n}\n<- S1F14\n{L[2]\n{B\n0\n}\n{L\n}\n}\n'
fuzz_seed kinds $'S2F41 W\n{L\n{U1\n1\n}\n{I8\n-5\n}\n{F4\n1.5e3\n}\n{BOOL\ntrue\n}\n{J\nx\n}\n{B\n1 FF true\n}\n}\n'
fuzz_seed crlf $'S1F1 W \r\n{U4\r\n// 7\r\n}\r\nS1F3 W\r\n{A\r\n}\r\n'
fuzz_seed errors $'->\nS1F1\nS1F1 W\nfoo\n{\n}\n{L[3]\n{BOOLEAN\n}\n{B\n0x0A\n}\n}\n'
fuzz_seed oneline $'{-> S1F1 W\n{L[2]\n{U4 5}\n{A [1[2]3]}\n}\n'
fuzz_seed nested $'S1F1 W\n{L\n{L\n{L\n{L\n{L\n}\n}\n}\n}\n}\n'
fuzz_seed item 'A[4]ab'
fuzz_seed hex 'B[1]0x0aFF1'
fuzz_seed utf8 $'S1F1 W\n{A\n\xe6\x97\xa5\xe6\x9c\xac \xc3\xa9\n}\n'

# Tokens of the scenario form for the mutator.
cat > "$out/vsml.dict" <<'DICT'
"S1F1"
"S6F11"
" W"
"\x0a"
"->"
"<-"
"{->"
"{"
"}"
"[2]"
"//"
"L"
"A"
"B"
"U4"
"I1"
"F8"
"BOOL"
"true"
"0x"
DICT

# The one-line item form pads a text to its count, up to the longest item (16 MiB).
fuzz_run vsml_fuzz 64 -dict="$out/vsml.dict" "$out/corpus"

#!/usr/bin/env bash
# Builds the fuzz target of the item JSON reader and the text inference with clang (libFuzzer,
# AddressSanitizer, UndefinedBehaviorSanitizer) from the needed sources and runs it for a while
# (FUZZ_SECONDS, default 60) on a seed corpus.
# Usage: run_item_json.sh [output folder]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/build.sh"
fuzz_setup "$@"
fuzz_secs_sources
sources=(
  "$here/item_json_fuzz.cpp"
  "${secs_sources[@]}"
)
fuzz_build "$out" item_json_fuzz "${sources[@]}"

# Seeds: typed objects of every kind, plain values, texts for the inference.
fuzz_seed list '{"Type":"L","Value":[{"Type":"U4","Value":5},{"Type":"A","Value":"ab"},null,[1,-1.5]]}'
fuzz_seed kinds '[{"Type":"u2","Value":70000},{"Type":"I2","Value":-1.9},{"Type":"BOOLEAN","Value":true},{"Type":"F4","Value":0.1},{"Type":"F8","Value":1e300},{"Type":"J","Value":"j"},{"Type":"I8","Value":-9223372036854775808},{"Type":"U8","Value":18446744073709551615}]'
fuzz_seed binary '[{"Type":"B","Value":"0x01 0xFF"},{"Type":"B","Value":"AQID"},{"Type":"B","Value":"0102"}]'
fuzz_seed other '{"type":"U4","Value":5,"x":{"a":[true,false,null]}}'
fuzz_seed default '{"Type":"X1","Value":{"b":1,"a":[1e6,"x"]}}'
fuzz_seed escapes '"\u003c\ud800\ud83d\ude00\\\"\n"'
fuzz_seed numbers '[0,-0,255,256,65536,4294967296,-129,-32769,-2147483649,2.5,1e-7]'
fuzz_seed deep '[[[[[[[[[[[[[[[[{"Type":"L","Value":[[[]]]}]]]]]]]]]]]]]]]]'
fuzz_seed infer ' [1, "a"] '
fuzz_seed number '+200'
fuzz_seed float '0x1p-2'
fuzz_seed nan 'nan'
fuzz_seed wrapped '[{"Type":"U8","Value":-5},{"Type":"U8","Value":-92235},{"Type":"I8","Value":9007199254740993}]'

# Tokens of the item JSON form for the mutator.
cat > "$out/item_json.dict" <<'DICT'
"\"Type\""
"\"Value\""
"\"L\""
"\"A\""
"\"B\""
"\"J\""
"\"BOOLEAN\""
"\"U1\""
"\"U8\""
"\"I4\""
"\"F4\""
"\"F8\""
"null"
"true"
"false"
"\\u"
"\\ud800"
"0x"
"1e308"
"-9223372036854775808"
DICT

fuzz_run item_json_fuzz 16 -dict="$out/item_json.dict" "$out/corpus"

#!/usr/bin/env bash
# Builds the fuzz target of the item JSON reader and the text inference with clang (libFuzzer,
# AddressSanitizer, UndefinedBehaviorSanitizer) from the needed sources and runs it for a while
# (FUZZ_SECONDS, default 60) on a seed corpus.
# Usage: run_item_json.sh [output folder]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=${1:-$(mktemp -d)}
seconds=${FUZZ_SECONDS:-60}
mkdir -p "$out/corpus"

cxx=${FUZZ_CXX:-}
if [ -z "$cxx" ]; then
  for c in clang++ clang++-16 clang++-15 clang++-14; do
    if command -v "$c" >/dev/null; then cxx=$c; break; fi
  done
fi
[ -n "$cxx" ] || { echo "no clang++ found" >&2; exit 2; }

s=$root/source
sources=(
  "$here/item_json_fuzz.cpp"
  "$s"/helper/hsms/secsdata/{json_text,item_json,sml,from_string,convert,binary_check,decoder,item,plain_value}.cpp
  "$s"/helper/hsms/message/{encoder,data_message,builder,definition,frame}.cpp
  "$s"/helper/hsms/message/id/system_bytes.cpp
  "$s"/helper/hsms/defined/format_code.cpp
  "$s"/base/{error,number_text,parse_number,json_writer,value,text}.cpp
)
# The sources compile in parallel (FUZZ_JOBS at a time, default 4), then link into the target.
flags=(-std=c++2b -stdlib=libstdc++ -O1 -g -fno-omit-frame-pointer
  -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
  -Wno-unknown-warning-option -include "$here/expected_compat.hpp" -I"$s")
mkdir -p "$out/obj"
objects=()
for src in "${sources[@]}"; do
  obj=$out/obj/$(basename "$(dirname "$src")")_$(basename "$src" .cpp).o
  objects+=("$obj")
  rm -f "$obj"
  while [ "$(jobs -rp | wc -l)" -ge "${FUZZ_JOBS:-4}" ]; do sleep 0.2; done
  "$cxx" "${flags[@]}" -c "$src" -o "$obj" &
done
wait
for obj in "${objects[@]}"; do [ -e "$obj" ] || { echo "compiling failed: $obj" >&2; exit 2; }; done
"$cxx" -fsanitize=fuzzer,address,undefined "${objects[@]}" -lfmt -lcrypto -o "$out/item_json_fuzz"

# Seeds: typed objects of every kind, plain values, texts for the inference.
seed() { printf '%s' "$2" > "$out/corpus/$1"; }
seed list '{"Type":"L","Value":[{"Type":"U4","Value":5},{"Type":"A","Value":"ab"},null,[1,-1.5]]}'
seed kinds '[{"Type":"u2","Value":70000},{"Type":"I2","Value":-1.9},{"Type":"BOOLEAN","Value":true},{"Type":"F4","Value":0.1},{"Type":"F8","Value":1e300},{"Type":"J","Value":"j"},{"Type":"I8","Value":-9223372036854775808},{"Type":"U8","Value":18446744073709551615}]'
seed binary '[{"Type":"B","Value":"0x01 0xFF"},{"Type":"B","Value":"AQID"},{"Type":"B","Value":"0102"}]'
seed other '{"type":"U4","Value":5,"x":{"a":[true,false,null]}}'
seed default '{"Type":"X1","Value":{"b":1,"a":[1e6,"x"]}}'
seed escapes '"\u003c\ud800\ud83d\ude00\\\"\n"'
seed numbers '[0,-0,255,256,65536,4294967296,-129,-32769,-2147483649,2.5,1e-7]'
seed deep '[[[[[[[[[[[[[[[[{"Type":"L","Value":[[[]]]}]]]]]]]]]]]]]]]]'
seed infer ' [1, "a"] '
seed number '+200'
seed float '0x1p-2'
seed nan 'nan'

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

ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1} \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
  "$out/item_json_fuzz" -max_total_time="$seconds" -max_len=4096 -rss_limit_mb=2048 -malloc_limit_mb=16 \
  -dict="$out/item_json.dict" -artifact_prefix="$out/" "$out/corpus"

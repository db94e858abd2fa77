#!/usr/bin/env bash
# Builds the fuzz target of the TOML records (reading TOML into a record, writing a record and
# reading it back) with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) from the
# needed sources and runs it for a while (FUZZ_SECONDS, default 60) on a seed corpus.
# Usage: run_toml_record.sh [output folder]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/build.sh"
fuzz_setup "$@"
sources=(
  "$here/toml_record_fuzz.cpp"
  "$s"/model/config/toml_record.cpp
  "$s"/platform/{data_folder,hidden_attr,write_all}.cpp
  "$s"/base/{error,text}.cpp
)
# Two faults of toml++ 3.3 itself are left out, as the program links the release build of its
# library, where both end in a parse error: its assertions are compiled out (one fires, instead of
# the parse failing, on a table header whose key starts with a character no key can start with), and
# its white-space test of some code points near U+FEFD reaches a point marked unreachable.
fuzz_flags=('-DTOML_ASSERT(expr)=static_assert(true)' -fno-sanitize=unreachable)
fuzz_build "$out" toml_record_fuzz "${sources[@]}"

# Seeds: an even first byte reads the text after it, an odd one builds a record from the bytes.
fuzz_seed record $'0bindip = "10.0.0.1"\non = false\nNumber = -9223372036854775808\nlist = ["x", "y"]\n\n[sub]\ntext = "t"\nwords = []\n\n[[sub.leaves]]\nname = "n"\n"count.of \\"it\\"" = 3\n\n[[items]]\nname = "i"\n\n[[branches]]\ntext = "\\u00e9\\n"\n'
fuzz_seed inline $'0sub = { text = "a", leaves = [{ name = "b" }] }\nitems = []\nbranches = [{ words = ["\\t", \'lit\'] }]\n'
fuzz_seed mismatch $'0on = 1\n'
fuzz_seed element $'0list = ["a", 1]\n'
fuzz_seed dotted $'0sub.text = """multi\nline"""\n[branches]\n'
fuzz_seed syntax $'0[sub\nx = \n'
fuzz_seed values $'1\x05ab\xffcd\x01\x00\x00\x00\x00\x00\x00\x00\x2a\x02\x01"\x02\\\n\x03\x7f\x1f\x00\x02\x04\xe6\x97\xa5\x00\x01\x05\xed\xa0\x80zz'

# Tokens of TOML for the mutator.
cat > "$out/toml.dict" <<'DICT'
"="
"["
"]"
"[["
"]]"
"{"
"}"
"\""
"'"
"\"\"\""
"'''"
"\\u"
"\\U"
"#"
"true"
"false"
"bindip"
"on"
"Number"
"list"
"sub"
"text"
"words"
"leaves"
"name"
"\"count.of \\\"it\\\"\""
"items"
"branches"
"1979-05-27T07:32:00Z"
"0x"
"inf"
DICT

fuzz_run toml_record_fuzz 64 -dict="$out/toml.dict" "$out/corpus"

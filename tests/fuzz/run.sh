#!/usr/bin/env bash
# Builds the decoder's fuzz target with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# from the needed sources and runs it for a while (FUZZ_SECONDS, default 60) on a seed corpus. A single
# allocation of 1 MiB or more counts as a finding: inputs are at most 4 KiB, so an announced length
# (up to 16,777,215 with three length bytes) must never be allocated before its bytes are there.
# Usage: run.sh [output folder]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/build.sh"
fuzz_setup "$@"
fuzz_pick_cxx

sources=(
  "$here/decoder_fuzz.cpp"
  "$root/source/helper/hsms/secsdata/decoder.cpp"
  "$root/source/helper/hsms/secsdata/item.cpp"
  "$root/source/base/error.cpp"
  "$root/source/base/number_text.cpp"
)
"$cxx" -std=c++2b -stdlib=libstdc++ -O1 -g -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -Wno-unknown-warning-option -include "$here/expected_compat.hpp" \
  -I"$root/source" "${sources[@]}" -lfmt -o "$out/decoder_fuzz"

# Seeds: the shapes of every kind, nested lists, and bodies that end early.
fuzz_seed_escaped empty ''
fuzz_seed_escaped list '\x01\x02\x41\x01\x61\xa5\x01\x07'
fuzz_seed_escaped nested '\x01\x01\x01\x02\x21\x01\x00\x25\x01\x01'
fuzz_seed_escaped text2 '\x42\x00\x03abc'
fuzz_seed_escaped u2 '\xa9\x04\xff\xfe\x00\x01'
fuzz_seed_escaped i8 '\x61\x08\x80\x00\x00\x00\x00\x00\x00\x00'
fuzz_seed_escaped f4 '\x91\x04\x7f\xc0\x00\x00'
fuzz_seed_escaped f8 '\x81\x08\x3f\xf0\x00\x00\x00\x00\x00\x00'
fuzz_seed_escaped u4list '\x01\x03\xb1\x04\x00\x00\x00\x01\xb1\x04\x00\x00\x00\x02\xa1\x08\x00\x00\x00\x00\x00\x00\x00\x03'
fuzz_seed_escaped jis '\x45\x02\x1b\x28'
fuzz_seed_escaped short '\x01\x02\x41\x00'
fuzz_seed_escaped huge '\x03\xff\xff\xff\x01\x00'

fuzz_run decoder_fuzz 1 "$out/corpus"

# The equipment side's frame reader: a byte stream cut into frames, in pieces and with time-outs.
mkdir -p "$out/frames"
"$cxx" -std=c++2b -stdlib=libstdc++ -O1 -g -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -Wno-unknown-warning-option -include "$here/expected_compat.hpp" -I"$root/source" \
  "$here/frame_reader_fuzz.cpp" "$root/source/helper/hsms/frame_reader.cpp" \
  "$root/source/helper/hsms/message/frame.cpp" -o "$out/frame_reader_fuzz"
printf '\x00\x02\x00\x00\x00\x0a\xff\xff\x00\x00\x00\x05\x00\x00\x00\x01' > "$out/frames/linktest"
printf '\x00\x01\x00\x00\x00\x00\x00\x00\x00\x03\x01\x02\x03\x01\x00\x00\x0b' > "$out/frames/short-huge"
printf '\x12\x34\x00\x00\x20\x00\x00\x00' > "$out/frames/large"
fuzz_run frame_reader_fuzz 16 "$out/frames"

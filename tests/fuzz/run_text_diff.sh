#!/usr/bin/env bash
# Builds the fuzz target of the folder watcher's character diff (both texts rebuilt from the runs,
# before and after each clean-up) with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) from the needed sources and runs it for a while (FUZZ_SECONDS, default
# 60) on a seed corpus.
# Usage: run_text_diff.sh [output folder]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/build.sh"
fuzz_setup "$@"
sources=(
  "$here/text_diff_fuzz.cpp"
  "$s"/helper/fileservice/text_diff.cpp
  "$s"/base/text.cpp
)
fuzz_build "$out" text_diff_fuzz "${sources[@]}"

# Seeds: the first byte holds the options (1: line pre-pass, 2: time limit, 4: the UTF-8 runs too),
# the second where the texts split; edits of words and lines, texts beyond ASCII, bad bytes.
fuzz_seed words $'\x00\x80The cat sat on the mat.The dog sat on a mat.'
fuzz_seed lines $'\x07\x80line one\nline two\nline three\nline four\nline five\nline six\nline seven\nline eight\nline nine\nline ten\nline one\nline 2\nline three\nline four\nline five\nline six\nline seven\nline eight\nline nine\nline ten\nline eleven\n'
fuzz_seed half $'\x02\x801234567890abcdef-xyz-1234567890abcdef_1234567890abcdef=xyz=1234567890abcdef'
fuzz_seed utf8 $'\x05\x80\xe6\x97\xa5\xe6\x9c\xac\xc3\xa9t\xc3\xa9\xf0\x9f\x98\x80\xe6\x97\xa5\xe6\x9c\xacete\xf0\x9f\x98\x81'
fuzz_seed bad $'\x04\x80a\xffb\xc3(\xed\xa0\x80ca\xfeb\xc3\xa9c'
fuzz_seed empty $'\x03\x00'
# Found: the line pass took a whole unfinished last line out of its deletion, leaving an empty run.
fuzz_seed lastline $'\x07\x80line one\nline two\nline three\nline four\nline five\nline six\nline Seven\nline eight\nline nine\nline ten\nline one\nline 2\nline three\nline four\nline five\nline six\nline seven\nline eight\nline nine\nline ten\nline eleven\n'

fuzz_run text_diff_fuzz 64 "$out/corpus"

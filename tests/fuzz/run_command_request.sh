#!/usr/bin/env bash
# Builds the fuzz target of the command pipe's request text (words, trim, password cut, safe log form,
# UTF-8 repair) with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) from the needed
# sources and runs it for a while (FUZZ_SECONDS, default 60) on a seed corpus.
# Usage: run_command_request.sh [output folder]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/build.sh"
fuzz_setup "$@"
sources=(
  "$here/command_request_fuzz.cpp"
  "$s"/helper/logger/redact.cpp
  "$s"/base/text.cpp
)
fuzz_build "$out" command_request_fuzz "${sources[@]}"

# Seeds: the forms with passwords, white space beyond ASCII, bad bytes and control characters.
fuzz_seed_escaped login 'login admin secret'
fuzz_seed_escaped password 'SET  Password\tbob old new'
fuzz_seed_escaped add 'add user carol pw --role x'
fuzz_seed_escaped addflag 'add --role x --user=carol pw'
fuzz_seed_escaped spaces '\xe3\x80\x80get\xc2\xa0value\xe2\x80\xa9 \xe2\x80\x8a'
fuzz_seed_escaped bad 'set \xed\xa0\x80 \xf4\x90\x80\x80 \xc0\xaf \xe3\x80'
fuzz_seed_escaped controls 'echo \x1b[31m\x07\r\n\xc2\x85\x7f'

fuzz_run command_request_fuzz 16 "$out/corpus"

#!/usr/bin/env bash
# Builds the fuzz target of the C# names, C# string literals and XML attribute texts of the .NET
# project support with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) from the needed
# sources and runs it for a while (FUZZ_SECONDS, default 60) on a seed corpus.
# Usage: run_dotnet_names.sh [output folder]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/build.sh"
fuzz_setup "$@"
sources=(
  "$here/dotnet_names_fuzz.cpp"
  "$s"/packagemanager/{dotnet_file,project_files,temp_file}.cpp
  "$s"/helper/fileservice/file_ops.cpp
  "$s"/model/repository/walk.cpp
  "$s"/model/vornerr/vornerr.cpp
  "$s"/platform/{data_folder,folder_list,write_all}.cpp
  "$s"/base/{error,text,number_text,value,json_writer}.cpp
)
fuzz_build "$out" dotnet_names_fuzz "${sources[@]}"

# Seeds: names with words, digits, reserved words and characters beyond ASCII; texts to escape.
fuzz_seed_escaped words 'host-a b_c\xe3\x80\x80d'
fuzz_seed_escaped digit '1st'
fuzz_seed_escaped keyword 'class'
fuzz_seed_escaped upper '\xc4\xb1x \xc5\xbfy'
fuzz_seed_escaped escapes 'a"b\\c\x00\x07\r\n\t\x0b\x0c\x7f\xc2\x85\xe2\x80\xa8'
fuzz_seed_escaped bad '\xff\xed\xa0\x80\xf0\x9f\x98\x80'
fuzz_seed_escaped xml '<a & "b"> \x01'

fuzz_run dotnet_names_fuzz 16 "$out/corpus"

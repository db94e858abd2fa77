#!/usr/bin/env bash
# Builds the fuzz target of the package unpacker with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) from the needed sources and runs it for a while (FUZZ_SECONDS, default
# 60) on a seed corpus. Every run unpacks into a folder below /tmp that the target removes at exit.
# Usage: run_archive.sh [output folder]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/build.sh"
fuzz_setup "$@"
sources=(
  "$here/archive_fuzz.cpp"
  "$s"/packagemanager/{archive,temp_file}.cpp
  "$s"/helper/fileservice/file_ops.cpp
  "$s"/model/repository/walk.cpp
  "$s"/platform/{data_folder,folder_list,write_all}.cpp
  "$s"/base/{error,text}.cpp
)
fuzz_libs=(-larchive -lz)
fuzz_build "$out" archive_fuzz "${sources[@]}"

# Seeds. The first byte picks the form: 0 entries written by the archive library (the second byte
# picks pax, ustar or GNU tar; then per entry a kind byte, a name, a mode byte, the link target of
# links and the data of files, as read by archive_fuzz.cpp), 1 bytes gzip-compressed by the target,
# 2 bytes as they are.
fuzz_seed_escaped files '\x00\x00\x00\x83/d/\x00\xa4\x05hello\x01\x01\x04\xed\x00\x82a\\\\x\x00\xa4\x02hi'
fuzz_seed_escaped links '\x00\x01\x02\x88dirlink/\x00\xa4\x83../f\x03\x88filelink\x00\xa4\x01z\x10\x81a\x00\xa4\x81d\x00'
fuzz_seed_escaped leave '\x00\x02\x00\x85../a\x00\xa4\x01x\x01\x82C:\x00\xa4'
fuzz_seed_escaped folder '\x00\x00\x01\x81.\x00\xed\x01\x87dirlink\x00\xed\x00\x89dirlink/f\x00\xa4\x01!'
fuzz_seed_escaped special '\x00\x00\x04\x81c\x00\xa4\x05\x81p\x00\xa4'
fuzz_seed_escaped tar '\x01a\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00'
fuzz_seed_escaped gzip '\x02\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\x03\x00\x00\x00\x00\x00\x00\x00\x00\x00'
fuzz_seed_escaped cut '\x02\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\x4b\x4c'

fuzz_run archive_fuzz 64 "$out/corpus"

#!/usr/bin/env bash
# Builds the fuzz target of the pipe server's length-prefixed messages (records from the client read
# by ReadMessage, messages written at once and through the queue, read back) with clang (libFuzzer,
# AddressSanitizer, UndefinedBehaviorSanitizer) from the needed sources and runs it for a while
# (FUZZ_SECONDS, default 60) on a seed corpus. The target's pipe lives in a folder below /tmp that it
# removes at exit.
# Usage: run_pipe_message.sh [output folder]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/build.sh"
fuzz_setup "$@"
sources=(
  "$here/pipe_message_fuzz.cpp"
  "$s"/helper/pipe/server.cpp
  "$s"/platform/pipe/{pipe_socket,pipe_listener,pipe_folder}.cpp
  "$s"/platform/{folder_lock,data_folder,console,folder_list,write_all}.cpp
  "$s"/helper/logger/{logger,vorn_logger,rotating_file,json_line,redact,backup_copy}.cpp
  "$s"/base/{error,text,recovery,context,number_text,time_text,clock,worker_pool,json_writer,value}.cpp
)
fuzz_build "$out" pipe_message_fuzz "${sources[@]}"

# Seeds: an even first byte sends the bytes after it as one record, an odd one writes them.
fuzz_seed_escaped empty '0'
fuzz_seed_escaped zero '0\x00\x00\x00\x00'
fuzz_seed_escaped three '0\x03\x00\x00\x00abc'
fuzz_seed_escaped short '0\x03\x00'
fuzz_seed_escaped longer '0\x02\x00\x00\x00abc'
fuzz_seed_escaped shorter '0\x05\x00\x00\x00abc'
fuzz_seed_escaped max '0\x00\x00\x10\x00'
fuzz_seed_escaped large '0\x01\x00\x10\x00'
fuzz_seed_escaped huge '0\xff\xff\xff\xff'
fuzz_seed_escaped write '1abc'
fuzz_seed_escaped writeempty '1'

fuzz_run pipe_message_fuzz 16 "$out/corpus"

#!/usr/bin/env bash
# Builds the fuzz target of the line files (".msg", ".model", ".enum" pushed into a store, compared
# by change detection, pulled back and pushed again) with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) from the needed sources and runs it for a while (FUZZ_SECONDS, default
# 60) on a seed corpus. The target's project folders and stores live in a folder of its own (in
# /dev/shm where there is one) that it removes at exit.
# Usage: run_line_files.sh [output folder]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/build.sh"
fuzz_setup "$@"
sources=(
  "$here/line_files_fuzz.cpp"
  "$s"/packagemanager/{push,pull,change_detection,project_files,line_reader,temp_file}.cpp
  "$s"/platform/kv/{bucket,cursor,env,format,store,tx_state}.cpp
  "$s"/helper/fileservice/file_ops.cpp
  "$s"/helper/logger/{logger,vorn_logger,rotating_file,json_line,backup_copy}.cpp
  "$s"/model/repository/{repository,walk}.cpp
  "$s"/model/vornerr/vornerr.cpp
  "$s"/helper/app/app.cpp
  "$s"/platform/{data_folder,console,folder_list,write_all}.cpp
  "$s"/base/{error,text,recovery,number_text,time_text,clock,worker_pool,json_writer,value}.cpp
)
fuzz_libs=(-llmdb)
fuzz_build "$out" line_files_fuzz "${sources[@]}"

# Seeds: the first byte picks the mode ("0" ".msg", "1" ".model", "2" ".enum", "3" a stored name);
# real shapes of each, byte-order marks, carriage returns, duplicates, long keys and words, names
# that stay in the project folder and names that leave it.
fuzz_seed msg $'0\xef\xbb\xbfS1F1 W L,0\n\nS1F2\tL,2  <A>\n   S1F3   W\nS1F4\nS1F4 W L,1\nS2F1 W \xff\xfe bytes\n'
fuzz_seed msgcrlf $'0S1F1 W L,0\r\nS1F2 L,2 <A> <B>\r\n'
fuzz_seed msgdup $'0S1F1 W\nS1F1 X\n'
fuzz_seed msgwide $'0K012345678901234567890123456789012 W0123456789012345678901 W2 0123456789012345678901234567890123 x\n'
fuzz_seed model $'1equip.line1.temp F4 1.5\n\nequip.line1.name A text with words\nequip.line1.name2\n'
fuzz_seed enum $'2\xef\xbb\xbfSTATE Idle:0 Run:1\nMODE Manual:0\tAuto:1\nMODE Manual:0 Auto:1 Remote:2\nLONELY\n\n  SPACED   A:1    B:2  \n'
fuzz_seed space $'0\xe3\x80\x80K\xc2\xa0V\xe2\x80\xa8W\x0bX\x0cY\x85Z\n'
fuzz_seed name $'3\\grp\\a.msg'
fuzz_seed namedots $'3\\a\\..\\..\\b/./c//d.msg'
fuzz_seed namedrive $'3C:\\x.msg'
fuzz_seed nameshare $'3\\\\host\\share\\x.enum'
fuzz_seed longkey "$(printf 1; head -c 600 /dev/zero | tr '\0' k; printf ' v\n')"

fuzz_run line_files_fuzz 64 -close_fd_mask=1 "$out/corpus"

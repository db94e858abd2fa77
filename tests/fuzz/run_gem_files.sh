#!/usr/bin/env bash
# Builds the fuzz target of the GEM project files (".gem" key=value lines, ".sv" status-variable
# lines, each read, saved and read back) with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) from the needed sources and runs it for a while (FUZZ_SECONDS, default
# 60) on a seed corpus.
# Usage: run_gem_files.sh [output folder]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/build.sh"
fuzz_setup "$@"
sources=(
  "$here/gem_files_fuzz.cpp"
  "$s"/helper/hsms/{sv_list,active_dial,defined/gem_config,defined/gem_files,defined/variables,defined/format_code}.cpp
  "$s"/helper/hsms/secsdata/plain_value.cpp
  "$s"/helper/fileservice/file_ops.cpp
  "$s"/packagemanager/{project_files,temp_file,line_reader}.cpp
  "$s"/model/repository/walk.cpp
  "$s"/platform/{data_folder,folder_list,write_all}.cpp
  "$s"/base/{error,text,parse_number,number_text,context,recovery}.cpp
)
fuzz_build "$out" gem_files_fuzz "${sources[@]}"

# Seeds: an even first byte reads a ".gem" text, an odd one a ".sv" text.
fuzz_seed gem $'0Mode=passive\nListen=0.0.0.0:5000\n'
fuzz_seed gemall $'0\xef\xbb\xbfListen = 127.0.0.1:6000\r\nT1=1\nT2=+10\nT3=-45\nT4=30x\nT5==10\nT6=5=6\nT7\nT8=9223372036854775808\nConnectTimeout=3\nLogFileExt=*.log\nLogDir=./hsms\nLogRetentionDay=30\nLogRetentionTime=7\nLogRotationHour=1\nDeviceID=2\nMaxRetriesCount=5\nRetryDelaySec=3\n//comment=x\nOther=y\n'
fuzz_seed gemspace $'0Listen=\t[::1]:6000 \nMode = \xe3\x80\x80active\xc2\xa0\nLogDir=a b\n'
fuzz_seed gemports $'0Listen=h:0065535\nListen=h:65536:x\nListen=h:+80\nListen=h:99999999999999999999\nListen=h:\n'
fuzz_seed sv $'11 Clock A SV clock\n'
fuzz_seed svall $'1 1 Clock A SV clock\n2 AlarmSet L SV List of alarms\nMDLN A\n65536 Big U4 SV x\n+3 Signed I1\n007 Zero F8 SV\n\n  lonely  \n4\tTab\tB\r\n5 \xe3\x80\x80Wide\xc2\xa0U2 SV y\nX Y Z\n'
fuzz_seed svtypes $'1 1 a BOOLEAN\n2 b J\n3 c I8\n4 d U8\n5 e U1\n6 f I2\n7 g I4\n8 h F4\n9 i U2'

cat > "$out/gem.dict" <<'DICT'
"="
"Listen"
"Mode"
"active"
"T1"
"T8"
"LogDir"
"LogFileExt"
"LogRetentionDay"
"LogRotationHour"
"ConnectTimeout"
"//"
"\xef\xbb\xbf"
"\xe3\x80\x80"
"\xc2\x85"
"65535"
"A"
"U4"
"F8"
"SV"
DICT

fuzz_run gem_files_fuzz 16 -dict="$out/gem.dict" "$out/corpus"

# Shared by the fuzz scripts (sourced after setting `here` to their folder): the output folder, the
# clang to build with, the build of one target with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, the sources of the SECS-II item layer, the seeds of a corpus and the run
# of a target.

# fuzz_setup [OUT]: sets `root` (the source tree), `s` (its source folder), `out` (OUT or a new
# temporary folder, with a corpus folder in it) and `seconds` (FUZZ_SECONDS, default 60).
fuzz_setup() {
  root=$(cd "$here/../.." && pwd)
  s=$root/source
  out=${1:-$(mktemp -d)}
  seconds=${FUZZ_SECONDS:-60}
  mkdir -p "$out/corpus"
}

# The item tree, its texts and encoder, the message builder and the base helpers they use.
fuzz_secs_sources() {
  secs_sources=(
    "$s"/helper/hsms/secsdata/{json_text,item_json,sml,from_string,convert,binary_check,decoder,item,plain_value}.cpp
    "$s"/helper/hsms/message/{encoder,data_message,builder,definition,frame}.cpp
    "$s"/helper/hsms/message/id/system_bytes.cpp
    "$s"/helper/hsms/defined/format_code.cpp
    "$s"/base/{error,number_text,parse_number,json_writer,value,text}.cpp
  )
}

# fuzz_seed NAME BYTES: the seed file NAME of the corpus holds BYTES as given.
fuzz_seed() { printf '%s' "$2" > "$out/corpus/$1"; }

# fuzz_seed_escaped NAME TEXT: the seed file NAME of the corpus holds TEXT as printf reads it, with its
# backslash escapes (\xHH, \\, \n) turned into the bytes they stand for.
fuzz_seed_escaped() { printf "$2" > "$out/corpus/$1"; }

# fuzz_run NAME MALLOC_MB ARG... : runs OUT/NAME for `seconds` on inputs of up to 4 KiB; a single
# allocation above MALLOC_MB counts as a finding. ARG are further options and the corpus folders.
fuzz_run() {
  local name=$1 mb=$2
  shift 2
  ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1} \
  UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
    "$out/$name" -max_total_time="$seconds" -max_len=4096 -rss_limit_mb=2048 -malloc_limit_mb="$mb" \
    -artifact_prefix="$out/" "$@"
}

# Sets `cxx` to FUZZ_CXX or the first clang++ found; exits with 2 when there is none.
fuzz_pick_cxx() {
  cxx=${FUZZ_CXX:-}
  if [ -z "$cxx" ]; then
    for c in clang++ clang++-16 clang++-15 clang++-14; do
      if command -v "$c" >/dev/null; then cxx=$c; break; fi
    done
  fi
  [ -n "$cxx" ] || { echo "no clang++ found" >&2; exit 2; }
}

# fuzz_build OUT NAME SOURCE... : compiles the sources in parallel (FUZZ_JOBS at a time, default 4)
# into OUT/obj, with the further compiler options in the array `fuzz_flags` when set, and links them,
# with the libraries in the array `fuzz_libs` when set, into OUT/NAME.
fuzz_build() {
  local out=$1 name=$2
  shift 2
  local here root
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  root=$(cd "$here/../.." && pwd)
  fuzz_pick_cxx
  local flags=(-std=c++2b -stdlib=libstdc++ -O1 -g -fno-omit-frame-pointer
    -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
    -Wno-unknown-warning-option -include "$here/expected_compat.hpp" -include "$here/source_location_compat.hpp"
    -I"$root/source" ${fuzz_flags[@]+"${fuzz_flags[@]}"})
  mkdir -p "$out/obj"
  local objects=() src obj
  for src in "$@"; do
    obj=$out/obj/$(basename "$(dirname "$src")")_$(basename "$src" .cpp).o
    objects+=("$obj")
    rm -f "$obj"
    while [ "$(jobs -rp | wc -l)" -ge "${FUZZ_JOBS:-4}" ]; do sleep 0.2; done
    "$cxx" "${flags[@]}" -c "$src" -o "$obj" &
  done
  wait
  for obj in "${objects[@]}"; do [ -e "$obj" ] || { echo "compiling failed: $obj" >&2; exit 2; }; done
  "$cxx" -fsanitize=fuzzer,address,undefined "${objects[@]}" -lfmt -lcrypto ${fuzz_libs[@]+"${fuzz_libs[@]}"} -o "$out/$name"
}

#!/usr/bin/env bash
# Installs every Debian package that building, testing and running vorn needs.
# Idempotent: packages already present are skipped; apt-get update runs only when something is missing.
set -euo pipefail

packages=(
  # toolchain
  cmake ninja-build g++ pkg-config clang libclang-rt-14-dev
  # libraries
  libfmt-dev nlohmann-json3-dev liblmdb-dev libtomlplusplus-dev libre2-dev libarchive-dev zlib1g-dev
  libssl-dev libcrypt-dev uuid-dev libdtl-dev libboost-dev libgrpc++-dev libprotobuf-dev
  protobuf-compiler protobuf-compiler-grpc libmozjs-102-dev librocksdb-dev libssh-dev
  mosquitto mosquitto-dev libmosquitto-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # test peers and tools
  tshark mosquitto-clients sshpass openssh-client curl tmux jq socat lmdb-utils mono-mcs strace
  python3 python3-grpcio python3-grpc-tools python3-protobuf python3-websockets python3-paho-mqtt
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# node and npm run the independent SECS/GEM peer in the tests; the machine may already have them
# from another source, so only install Debian's when no node is on PATH.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
      echo "install-deps: these packages are missing: ${missing[*]}" >&2
      echo "install-deps: installing them needs root; run this as root or install sudo" >&2
      exit 1
    fi
    SUDO="sudo"
  fi
  echo "installing: ${missing[*]}"
  $SUDO apt-get update -qq
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    -o DPkg::Lock::Timeout=300 "${missing[@]}"
fi

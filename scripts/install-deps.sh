#!/usr/bin/env bash
# Installs every Debian package the build, tests, benchmarks and fuzz targets need.
# Safe to run again: apt-get skips what is already installed.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends \
  build-essential g++ cmake ninja-build pkg-config binutils \
  libgtest-dev libgmock-dev libbenchmark-dev \
  libsnappy-dev zlib1g-dev libssl-dev libcurl4-openssl-dev libxml2-dev \
  rapidjson-dev libcpp-httplib-dev libinih-dev libre2-dev llvm-16 \
  clang-16 libclang-rt-16-dev lld-16 \
  unicode-data ccache valgrind

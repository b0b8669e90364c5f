#!/usr/bin/env bash
# Installs every Debian package the project needs, then configures and builds
# the release tree (build/) and the sanitizer/fuzzer tree (build-asan/).
set -euo pipefail
cd "$(dirname "$0")/.."
pkgs=$(cat scripts/packages/*.txt | sed 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
if [ "${QM_SKIP_APT:-0}" != "1" ]; then
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends $pkgs
fi
jobs=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$jobs"
CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQM_SANITIZE=ON -DQM_BUILD_UI=OFF \
  -DQM_FIXTURE_DIR="$PWD/build/fixtures"
cmake --build build-asan -j "$jobs"

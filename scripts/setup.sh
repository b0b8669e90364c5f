#!/usr/bin/env bash
# Sets up what is missing and nothing more, so a second run is quick: the
# Debian packages of scripts/packages/ that are not installed yet, then the
# release tree (build/) and the sanitizer/fuzzer tree (build-asan/), each
# configured once and brought up to date by Ninja (objects through ccache).
#   bash scripts/setup.sh            both trees, every target
#   bash scripts/setup.sh --program  the release tree's program only
# QM_SKIP_APT=1 leaves the packages alone.
set -euo pipefail
cd "$(dirname "$0")/.."

program_only=0
case "${1:-}" in
  --program) program_only=1 ;;
  "") ;;
  *) echo "usage: $0 [--program]" >&2; exit 2 ;;
esac

wanted=$(cat scripts/packages/*.txt | sed 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)
# dpkg-query fails for a name it has never heard of; that name is missing.
installed=$(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' $wanted 2>/dev/null |
            awk '$2 ~ /^ii/ { print $1 }' | sort -u || true)
missing=$(comm -23 <(echo "$wanted") <(echo "$installed") | tr '\n' ' ')
if [ -n "${missing// /}" ] && [ "${QM_SKIP_APT:-0}" != "1" ]; then
  echo "Installing: $missing"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=900 install -y -q \
    --no-install-recommends $missing
fi

jobs=$(nproc)
# ccache names sources relative to this checkout, so two checkouts of the
# project (work trees, CI's clone) share what either compiled.
export CCACHE_BASEDIR="$PWD"
# A tree is configured once; afterwards Ninja re-runs CMake itself whenever a
# CMake file changes.
configure() {
  local dir=$1; shift
  [ -f "$dir/build.ninja" ] || cmake -S . -B "$dir" -G Ninja "$@"
}

configure build -DCMAKE_BUILD_TYPE=Release
if [ "$program_only" = 1 ]; then
  cmake --build build -j "$jobs" --target quenmark
  exit 0
fi
# Each phase says how long it took, so a slow CI run shows where its time went.
t=$SECONDS
cmake --build build -j "$jobs"
echo "setup: release tree built in $((SECONDS - t)) s"
# The interface is built there for its memory's sake only: the program and
# the interface tests (QM_UI_MEMORY_TESTS).
CC=clang CXX=clang++ configure build-asan -DCMAKE_BUILD_TYPE=Debug -DQM_SANITIZE=ON -DQM_BUILD_UI=OFF \
  -DQM_UI_MEMORY_TESTS=ON -DQM_FIXTURE_DIR="$PWD/build/fixtures"
t=$SECONDS
cmake --build build-asan -j "$jobs"
echo "setup: sanitizer tree built in $((SECONDS - t)) s"

#!/usr/bin/env bash
# Configures and builds one flavour into build/<flavour>:
#   release  optimised, warnings as errors; the micro-benchmarks build too,
#            so that none falls behind the code it measures
#   asan     AddressSanitizer + UndefinedBehaviorSanitizer
#   fuzz     libFuzzer targets with clang-19
#   arm64    release for 64-bit ARM with Debian's cross compiler; its tests
#            run under qemu-aarch64 (tools/test.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
flavour=${1:-release}
case "$flavour" in
  release) args=(-DCMAKE_BUILD_TYPE=Release -DNVPK_BENCH=ON) ;;
  asan)    args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DNVPK_SANITIZE=ON) ;;
  fuzz)    args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DNVPK_FUZZ=ON -DNVPK_TESTS=OFF
                 -DCMAKE_CXX_COMPILER=clang++-19) ;;
  arm64)   args=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake) ;;
  *) echo "usage: tools/build.sh [release|asan|fuzz|arm64]" >&2; exit 2 ;;
esac
cmake -S . -B "build/$flavour" -G Ninja "${args[@]}" >/dev/null
cmake --build "build/$flavour"

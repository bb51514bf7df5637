#!/usr/bin/env bash
# The whole test suite: each fuzz target for a bounded time on its corpus
# and regression inputs (clang build), then the release build, then the
# sanitizer build, then the arm64 cross build's unit and command tests
# under qemu-aarch64 (a few minutes; the scripted checks are the release
# build's, see tests/CMakeLists.txt).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh test
status=0
echo "== fuzz"
bash tools/build.sh fuzz
ctest --test-dir build/fuzz --output-on-failure || status=1
for flavour in release asan; do
  echo "== $flavour"
  bash tools/build.sh "$flavour"
  ctest --test-dir "build/$flavour" --output-on-failure -j"$(nproc)" || status=1
done
echo "== arm64 (qemu-aarch64)"
bash tools/build.sh arm64
ctest --test-dir build/arm64 --output-on-failure -j"$(nproc)" || status=1
exit $status

#!/usr/bin/env bash
# The whole test suite: each fuzz target for a bounded time on its corpus
# and regression inputs (clang build), two at a time, then the release
# build, then the sanitizer build, then the arm64 cross build's unit and
# command tests under qemu-aarch64 (a few minutes; the scripted checks are
# the native build's, see tests/CMakeLists.txt). Every line fits 100
# columns: ctest's through tools/ctest_report.py, which also says why each
# skipped test skipped; the builds' wrapped.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh test
status=0

# build <flavour>: the build's output, wrapped at 100 columns.
build() {
  bash tools/build.sh "$1" 2>&1 | fold -s -w 100
}

echo "== fuzz"
build fuzz
python3 tools/ctest_report.py build/fuzz --output-on-failure -j2 || status=1
for flavour in release asan; do
  echo "== $flavour"
  build "$flavour"
  python3 tools/ctest_report.py "build/$flavour" --output-on-failure -j"$(nproc)" || status=1
done
echo "== arm64 (qemu-aarch64)"
build arm64
python3 tools/ctest_report.py build/arm64 --output-on-failure -j"$(nproc)" || status=1
exit $status

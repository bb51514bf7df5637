#!/usr/bin/env bash
# The whole test suite, in stages: each fuzz target for a bounded time on
# its corpus and regression inputs (clang build), two at a time; the
# release build; the sanitizer build; the arm64 cross build's unit and
# command tests under qemu-aarch64 (the scripted checks are the native
# build's, see tests/CMakeLists.txt). Every line fits 100 columns: builds
# and tests show their progress only on a terminal (tools/build.sh,
# tools/ctest_report.py), a log gets each stage's failures, its line of
# counts and its skipped tests with their reasons, and the run ends with a
# table of every stage and the exit status.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh test
summary=$(mktemp)
trap 'rm -f "$summary"' EXIT
status=0

# stage <name> <flavour> <ctest option...>: builds the flavour and runs its tests.
stage() {
  local name=$1 flavour=$2 since
  shift 2
  since=$(date +%s)
  echo "== $name"
  if ! bash tools/build.sh "$flavour"; then
    python3 tools/ctest_report.py --summary "$summary" --stage "$name" --since "$since" --build-failed || true
    status=1
    return
  fi
  python3 tools/ctest_report.py --summary "$summary" --stage "$name" --since "$since" "build/$flavour" \
    --output-on-failure "$@" || status=1
}

stage fuzz fuzz -j2
stage release release -j"$(nproc)"
stage asan asan -j"$(nproc)"
stage arm64 arm64 -j"$(nproc)"
echo "== summary"
python3 tools/ctest_report.py --table "$summary"
echo "tools/test.sh: exit status $status"
exit $status

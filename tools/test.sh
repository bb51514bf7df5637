#!/usr/bin/env bash
# The whole test suite: release build, then the sanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
status=0
for flavour in release asan; do
  echo "== $flavour"
  bash tools/build.sh "$flavour"
  ctest --test-dir "build/$flavour" --output-on-failure -j"$(nproc)" || status=1
done
exit $status

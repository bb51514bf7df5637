#!/usr/bin/env bash
# Installs what the release build needs (g++, no clang), builds the
# release binaries and inspects the example package.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh build
bash tools/build.sh release
./build/release/cmd/norva-store/norva-store inspect examples/hello.nvpk

#!/usr/bin/env bash
# Installs what the two programs need (g++, CMake, Ninja; no clang, no
# test libraries), builds norva-store and norva-pack alone and inspects the
# example package. `bash tools/test.sh` builds the rest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh programs
bash tools/build.sh programs
./build/release/cmd/norva-store/norva-store inspect examples/hello.nvpk

#!/usr/bin/env bash
# Installs what the programs need (g++, CMake, Ninja, libdeflate; no clang,
# no test libraries), builds norva-store, norva-pack and norva-repack alone
# and inspects the example package. `bash tools/test.sh` builds the rest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh programs
bash tools/build.sh programs
./build/release/cmd/norva-store/norva-store inspect examples/hello.nvpk

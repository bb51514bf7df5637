#!/usr/bin/env bash
# Installs what is missing, builds the release binary and inspects the
# example package.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
bash tools/build.sh release
./build/release/cmd/norva-store/norva-store inspect examples/hello.nvpk

#!/usr/bin/env bash
# The differential test for longer than CI runs it: N generated packages
# (default 2000), the attack catalogue and, with --mutations M, M mutated
# packages, on every core, with a new seed each run unless NVPK_SEED is
# set. Prints packages tried, the accepted share and the differences
# found, each with the options that rebuild its package, and the mutations
# by family and form. Needs root, as the readers extract as root.
#
#   tools/differential.sh [N] [tests/differential/run.py options...]
#   NVPK_SEED=42 tools/differential.sh 500 --keep /tmp/differing
#   NVPK_SEED=1 tools/differential.sh 0 --no-catalogue --mutations 20000
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-2000}
shift || true
bash tools/deps.sh build differential
[[ -f build/release/build.ninja ]] || bash tools/build.sh release >/dev/null
cmake --build build/release --target differential_listing norva-store norva-repack >/dev/null
# tarfile's extraction filters: take the first python3 that has them.
python=python3
for candidate in python3 /usr/bin/python3; do
  if "$candidate" -c "import tarfile; tarfile.data_filter" 2>/dev/null; then
    python=$candidate
    break
  fi
done
exec "$python" tests/differential/run.py \
  --listing build/release/tests/differential_listing --tool build/release/cmd/norva-store/norva-store \
  --repack build/release/cmd/norva-store/norva-repack \
  --seed "${NVPK_SEED:-$(date +%s)}" --packages "$count" --jobs "$(nproc)" "$@"

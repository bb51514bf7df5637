#!/usr/bin/env bash
# Line and branch coverage of the inspection code (internal/nvpk) reached by
# the committed fuzz corpora and regression inputs: builds the fuzz targets
# with clang's source-based coverage into build/coverage, runs every input
# once through its target, and prints llvm-cov's report per source folder.
#   tools/coverage.sh [--html DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
html=""
[[ ${1:-} == --html ]] && html=$2
bash tools/deps.sh fuzz llvm-19 >/dev/null
build=build/coverage
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNVPK_FUZZ=ON -DNVPK_TESTS=OFF \
      -DCMAKE_CXX_COMPILER=clang++-19 \
      "-DCMAKE_CXX_FLAGS=-fprofile-instr-generate -fcoverage-mapping" \
      "-DCMAKE_EXE_LINKER_FLAGS=-fprofile-instr-generate" >/dev/null
cmake --build "$build" >/dev/null
profiles=$build/profiles
rm -rf "$profiles"
mkdir -p "$profiles"
exes=()
for exe in "$build"/fuzz/*_fuzz; do
  target=$(basename "$exe")
  inputs=()
  for dir in "fuzz/corpus/$target" "tests/data/regressions/$target"; do
    [[ -d $dir ]] && inputs+=("$dir")
  done
  ((${#inputs[@]})) || continue
  LLVM_PROFILE_FILE="$profiles/$target.profraw" "$exe" -runs=0 -rss_limit_mb=2560 "${inputs[@]}" \
    >"$profiles/$target.log" 2>&1
  exes+=("$exe")
done
llvm-profdata-19 merge -sparse "$profiles"/*.profraw -o "$profiles/all.profdata"
binaries=("${exes[0]}")
for exe in "${exes[@]:1}"; do binaries+=(-object "$exe"); done
options=(-instr-profile="$profiles/all.profdata" -ignore-filename-regex='(tests|fuzz|cmd|usr)/')
llvm-cov-19 report "${binaries[@]}" "${options[@]}"
if [[ -n $html ]]; then
  llvm-cov-19 show "${binaries[@]}" "${options[@]}" -format=html -show-branches=count -output-dir="$html"
fi

#!/usr/bin/env bash
# Runs libFuzzer targets of a fuzz build (bash tools/build.sh fuzz), one at
# a time, each for a bounded time on its committed corpus and its
# regression inputs:
#
#   tools/fuzz.sh [--build DIR] [--seconds N] [--merge] [target...]
#
# With no target, every *_fuzz executable of the build runs. New inputs go
# to DIR/fuzz-work/<target>, crashes to DIR/fuzz-artifacts/<target>/; the
# committed corpus is only read. --merge instead minimises the committed
# corpus together with the work corpus into fuzz/corpus/<target>. Ends with
# status 1 when any target failed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=build/fuzz seconds=60 merge=0 targets=()
while (($#)); do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --merge) merge=1; shift ;;
    -*) echo "usage: tools/fuzz.sh [--build DIR] [--seconds N] [--merge] [target...]" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
build=$(cd "$build" && pwd)
if ((${#targets[@]} == 0)); then
  for exe in "$build"/fuzz/*_fuzz; do [[ -x $exe ]] && targets+=("$(basename "$exe")"); done
fi

# The dictionaries that suit each target, by what its input holds.
dictionaries() {
  case "$1" in
    manifest_fuzz) echo json ;;
    tar_fuzz) echo tar ;;
    inspect_fuzz | inspect_diff_fuzz | repack_fuzz) echo json tar ;;
  esac
}

# Another target's corpus a target starts from besides its own: the
# repacker takes packages as the inspection does.
borrowed() {
  case "$1" in
    repack_fuzz) echo fuzz/corpus/inspect_fuzz ;;
  esac
}

status=0
for target in "${targets[@]}"; do
  exe=$build/fuzz/$target
  [[ -x $exe ]] || { echo "$target: not built in $build" >&2; status=1; continue; }
  work=$build/fuzz-work/$target artifacts=$build/fuzz-artifacts/$target/
  mkdir -p "$work" "$artifacts" "$build/fuzz-dicts"
  seeds=()
  for dir in "fuzz/corpus/$target" "tests/data/regressions/$target" $(borrowed "$target"); do
    [[ -d $dir ]] && seeds+=("$root/$dir")
  done
  options=(-rss_limit_mb=2560 -timeout=25 -print_final_stats=1 "-artifact_prefix=$artifacts")
  dict=$build/fuzz-dicts/$target.dict
  : >"$dict"
  for name in $(dictionaries "$target"); do cat "fuzz/dict/$name.dict" >>"$dict"; done
  [[ -s $dict ]] && options+=("-dict=$dict")

  if ((merge)); then
    merged=$(mktemp -d "$build/fuzz-merge.XXXXXX")
    corpus=()
    [[ -d fuzz/corpus/$target ]] && corpus=("fuzz/corpus/$target")
    "$exe" "${options[@]}" -merge=1 "$merged" "$work" "${corpus[@]}" 2>&1 | tail -n 3
    rm -rf "fuzz/corpus/$target"
    mkdir -p fuzz/corpus
    mv "$merged" "fuzz/corpus/$target"
    chmod 755 "fuzz/corpus/$target"
    echo "$target: $(ls "fuzz/corpus/$target" | wc -l) inputs, $(du -sh "fuzz/corpus/$target" | cut -f1)"
    continue
  fi

  echo "== $target: ${seconds}s"
  log=$build/fuzz-work/$target.log
  if "$exe" "${options[@]}" -max_total_time="$seconds" "$work" "${seeds[@]}" >"$log" 2>&1; then
    grep -E '^(#[0-9]+ +DONE|stat::number_of_executed_units|stat::peak_rss_mb)' "$log" || true
  else
    status=1
    tail -n 60 "$log"
    echo "$target: FAILED (inputs kept in $artifacts)"
  fi
done
exit $status

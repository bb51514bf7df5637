#!/usr/bin/env bash
# Times `norva-store inspect` against igzip, bsdtar and GNU tar on generated
# packages and writes bench/results/{results.csv,targets.csv,machine.txt,bench.png}.
#   bash bench/run.sh                 every package
#   bash bench/run.sh small many      only these
#   bash bench/run.sh --quick         few runs, all but big, results kept in bench/cache
#   bash bench/run.sh --report        print the tables of the last run and draw its plot;
#                                     the results files are only read
# NVPK_BENCH_TOOL=path times that binary instead of building the release one.
set -euo pipefail
cd "$(dirname "$0")/.."

# The timer, the peers, the memory meter and the plotter, on top of the
# build's own packages.
bash tools/deps.sh hyperfine isal libarchive-tools tar gzip time gnuplot-nox pigz

# Help and redrawing the report need neither the peers nor the tool.
case " $* " in *" -h "*|*" --help "*|*" --report "*) exec python3 bench/harness/cli.py "$@" ;; esac

tool=${NVPK_BENCH_TOOL:-build/release/cmd/norva-store/norva-store}
if [[ -z ${NVPK_BENCH_TOOL:-} ]]; then
  mkdir -p bench/cache
  log=bench/cache/build.log
  echo "building the release tool (log: $log)" >&2
  export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-2}
  # Other targets (tests) may fail to build while the tree is mid-change;
  # the benchmark needs only the tool.
  if ! bash tools/build.sh release >"$log" 2>&1 &&
     ! cmake --build build/release --target norva-store >>"$log" 2>&1; then
    tail -n 20 "$log" >&2
    echo "the tool does not build: timing its peers only" >&2
    tool=""
  fi
fi

exec python3 bench/harness/cli.py --tool "$tool" "$@"

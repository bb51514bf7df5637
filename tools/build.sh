#!/usr/bin/env bash
# Configures and builds one flavour into build/<flavour>:
#   release   optimised, warnings as errors, with the tests; the
#             micro-benchmarks build too, so that none falls behind the code
#             they measure
#   programs  norva-store, norva-pack and norva-repack alone, into build/release (the
#             quick start's build: no tests, benchmarks or their packages)
#   asan      AddressSanitizer + UndefinedBehaviorSanitizer
#   fuzz      libFuzzer targets with clang-19
#   arm64     release for 64-bit ARM with Debian's cross compiler; its tests
#             run under qemu-aarch64 (tools/test.sh)
# A flavour whose packages are missing names them and the command that
# installs them. The build's progress is one line rewritten on a terminal
# and left out of a log; a failure shows the failing steps' output.
set -euo pipefail
cd "$(dirname "$0")/.."
flavour=${1:-release}
dir=build/$flavour
targets=()
case "$flavour" in
  release)  purposes=(build)
            args=(-DCMAKE_BUILD_TYPE=Release -DNVPK_TESTS=ON -DNVPK_BENCH=ON) ;;
  programs) purposes=(programs) dir=build/release targets=(norva-store norva-pack norva-repack)
            args=(-DCMAKE_BUILD_TYPE=Release -DNVPK_TESTS=OFF -DNVPK_BENCH=OFF) ;;
  asan)     purposes=(build)
            args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DNVPK_SANITIZE=ON) ;;
  fuzz)     purposes=(build fuzz)
            args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DNVPK_FUZZ=ON -DNVPK_TESTS=OFF
                  -DCMAKE_CXX_COMPILER=clang++-19) ;;
  arm64)    purposes=(build arm64)
            args=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake) ;;
  *) echo "usage: tools/build.sh [release|programs|asan|fuzz|arm64]" >&2; exit 2 ;;
esac

if ! missing=$(bash tools/deps.sh --missing "${purposes[@]}"); then
  {
    echo "build.sh: the $flavour build needs packages that are not installed: $missing"
    echo "build.sh: install them (as root) with: bash tools/deps.sh ${purposes[*]}"
  } | fold -s -w 100 >&2
  exit 1
fi

# shown [tty]: the build's output as it should be seen. Ninja's progress
# lines ("[12/121] Building ...") on one line rewritten in place on a
# terminal, cut to its width, and not at all elsewhere; every other line
# (a failure's command and output) wrapped at 100 columns between words,
# a word longer than that cut.
shown() {
  local columns=0
  if [[ ${1:-} == tty ]]; then
    columns=$(stty size </dev/tty 2>/dev/null | cut -d' ' -f2) || columns=""
    [[ $columns =~ ^[0-9]+$ ]] && ((columns > 1)) || columns=80
  fi
  awk -v columns="$columns" -v label="$flavour" '
    function put(text) { if (drawn) { printf "\r\033[K"; drawn = 0 } print text }
    function wrapped(line,    indent, words, n, i, out, word) {
      match(line, /^[ \t]*/)
      indent = substr(line, 1, RLENGTH)
      n = split(substr(line, RLENGTH + 1), words, " ")
      out = indent
      for (i = 1; i <= n; i++) {
        word = words[i]
        if (word == "") continue
        if (out != indent && length(out) + 1 + length(word) > 100) { put(out); out = indent "  " }
        while (length(out) + length(word) > 100) {
          put(out substr(word, 1, 100 - length(out))); word = substr(word, 101 - length(out)); out = indent "  "
        }
        out = (out == indent || out == indent "  ") ? out word : out " " word
      }
      put(out)
    }
    /^\[[0-9]+\/[0-9]+\] / {
      if (columns > 0) { printf "\r\033[K%s", substr(label ": " $0, 1, columns - 1); drawn = 1; fflush() }
      next
    }
    /^ninja: no work to do\.$/ { next }
    { wrapped($0) }
    END { if (drawn) printf "\r\033[K" }'
}

terminal=""
[[ -t 1 ]] && terminal=tty
if ! configured=$(cmake -S . -B "$dir" -G Ninja "${args[@]}" 2>&1); then
  echo "build.sh: configuring $dir failed:"
  shown <<<"$configured"
  exit 1
fi
cmake --build "$dir" ${targets[@]+--target "${targets[@]}"} 2>&1 | shown $terminal

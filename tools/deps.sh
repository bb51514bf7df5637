#!/usr/bin/env bash
# Installs the Debian packages a purpose needs; quick and silent when
# everything is present already:
#
#   tools/deps.sh [purpose...] [package...]
#   tools/deps.sh --missing purpose...   name what is missing; install nothing
#
#   programs  norva-store, norva-pack and norva-repack alone
#          (tools/quickstart.sh): g++, CMake, Ninja, and libdeflate for
#          norva-repack
#   build  the release build with its tests and micro-benchmarks: programs,
#          GoogleTest, zlib, Google Benchmark and unicode-data; no clang
#   docs   the docs_* tests: manual pages, schemas, packages, the guides' recipes
#   fuzz   the fuzz build: clang and its fuzzer runtime
#   differential  the differential test: the readers it compares with
#          the tool (GNU tar, bsdtar, Python's tarfile and json)
#   arm64  the cross build for 64-bit ARM and its tests under qemu-aarch64:
#          the cross compiler, and GoogleTest, libdeflate, zlib and the C++ library
#          for arm64 (Debian multiarch, which this adds the arm64
#          architecture for)
#   test   build, docs, fuzz, differential and arm64: everything tools/test.sh runs
#   bench  the bench/ harness
#
# With no purpose, everything (test and bench). Any other argument names a
# package to install as well (bench/run.sh names its own). apt's output
# goes to a log, shown only when the installation fails.
set -euo pipefail

# norva-pack runs GNU tar and gzip, which every Debian system has;
# norva-repack compresses with libdeflate.
programs=(cmake ninja-build g++ tar gzip libdeflate-dev)
build=("${programs[@]}" zlib1g-dev libgtest-dev libbenchmark-dev unicode-data)
docs=(python3 python3-jsonschema groff-base man-db dpkg-dev lintian libarchive-tools libcap2-bin)
fuzz=(clang-19 libclang-rt-19-dev)
differential=(python3 tar libarchive-tools)
arm64=(g++-aarch64-linux-gnu qemu-user libgtest-dev:arm64 libdeflate-dev:arm64 zlib1g-dev:arm64 libstdc++6:arm64)
bench=(python3)

check_only=0
if [[ ${1:-} == --missing ]]; then
  check_only=1
  shift
fi
packages=() purposes=0
for argument in "$@"; do
  case "$argument" in
    programs) packages+=("${programs[@]}") ;;
    build) packages+=("${build[@]}") ;;
    docs) packages+=("${docs[@]}") ;;
    fuzz) packages+=("${fuzz[@]}") ;;
    differential) packages+=("${differential[@]}") ;;
    arm64) packages+=("${arm64[@]}") ;;
    test) packages+=("${build[@]}" "${docs[@]}" "${fuzz[@]}" "${differential[@]}" "${arm64[@]}") ;;
    bench) packages+=("${build[@]}" "${bench[@]}") ;;
    *) packages+=("$argument"); continue ;;
  esac
  purposes=$((purposes + 1))
done
((purposes > 0)) || packages+=("${build[@]}" "${docs[@]}" "${fuzz[@]}" "${differential[@]}" "${arm64[@]}" "${bench[@]}")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
((${#missing[@]})) || exit 0
mapfile -t missing < <(printf '%s\n' "${missing[@]}" | sort -u)
if ((check_only)); then
  echo "${missing[*]}"
  exit 1
fi

echo "installing ${#missing[@]} packages: ${missing[*]}" | fold -s -w 100
# No questions, no debconf warning about apt-utils, no progress bars.
export DEBIAN_FRONTEND=noninteractive DEBCONF_NOWARNINGS=yes
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# Packages of another architecture (name:arm64) need it known to dpkg
# before the package lists are fetched.
for p in "${missing[@]}"; do
  [[ $p == *:* ]] || continue
  arch=${p##*:}
  dpkg --print-foreign-architectures | grep -qx "$arch" || dpkg --add-architecture "$arch"
done
if ! { apt-get update -qq && apt-get install -y -qq --no-install-recommends -o Dpkg::Use-Pty=0 "${missing[@]}"; } \
    >"$log" 2>&1; then
  echo "apt-get failed; its last lines:"
  tail -n 20 "$log" | fold -s -w 100
  exit 1
fi

#!/usr/bin/env bash
# Installs the Debian packages the build, tests and fuzzers need, and any
# named as arguments (bench/run.sh names its own); quick and silent when
# everything is present already.
set -euo pipefail

packages=(cmake ninja-build g++ zlib1g-dev libgtest-dev googletest libbenchmark-dev
          clang-19 libclang-rt-19-dev python3 python3-jsonschema groff-base man-db dpkg-dev
          libarchive-tools libcap2-bin "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

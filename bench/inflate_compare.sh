#!/usr/bin/env bash
# Side-by-side decompression timing: our gzip drain against igzip on the
# same ~1 GB package-like tar, compressed by gzip -6 (the package form),
# gzip -1, gzip -9, pigz and igzip.
#
#   bench/inflate_compare.sh [BUILD_DIR] [--data-only]
#
# BUILD_DIR holds bench/gzip_drain (default build/release, configured with
# -DNVPK_BENCH=ON). The data is generated once into bench/cache/inflate/:
# text (headers, scripts and locale sources of this system, twice, under
# different names), machine code (/usr/bin) and incompressible files, as
# rootfs/ entries behind a manifest.json.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
cache=bench/cache/inflate
mkdir -p "$cache"

tarball=$cache/pkg.tar
if [[ ! -s $tarball ]]; then
  echo "generating $tarball" >&2
  mkdir -p "$cache/random"
  for i in $(seq -w 1 100); do
    [[ -s $cache/random/blob$i.pak ]] || head -c $((2 << 20)) /dev/urandom >"$cache/random/blob$i.pak"
  done
  printf '{"format":"norvane.app/v1","app_id":"bench.inflate","entrypoint":"/app/bin/run"}\n' >"$cache/manifest.json"
  tar_opts=(--owner=0 --group=0 --numeric-owner --mode=u+rw,go-w --ignore-failed-read --warning=none)
  tar -cf "$tarball" "${tar_opts[@]}" -C "$cache" manifest.json
  append() {  # prefix, then directories relative to /
    local prefix=$1; shift
    tar -rf "$tarball" "${tar_opts[@]}" -C / --transform "s,^,rootfs/$prefix/," "$@"
  }
  append text usr/include usr/lib/python3.11 usr/share/perl usr/share/i18n
  append text2 usr/include
  append bin usr/bin
  tar -rf "$tarball" "${tar_opts[@]}" -C "$cache" --transform 's,^random,rootfs/data,' random
fi

compress() {  # output name, then the command that compresses stdin to stdout
  local out=$cache/$1; shift
  [[ -s $out ]] || { echo "compressing $out" >&2; "$@" <"$tarball" >"$out.part" && mv "$out.part" "$out"; }
}
compress pkg.gzip6.gz gzip -6 -c
compress pkg.gzip1.gz gzip -1 -c
compress pkg.gzip9.gz gzip -9 -c
compress pkg.pigz.gz pigz -6 -p 2 -c
compress pkg.igzip.gz igzip -c
[[ ${2:-} == --data-only ]] && exit 0

drain=$build/bench/gzip_drain
[[ -x $drain ]] || { echo "no $drain: configure with -DNVPK_BENCH=ON and build gzip_drain" >&2; exit 2; }
ls -l "$tarball" "$cache"/*.gz
for f in pkg.gzip6.gz pkg.gzip1.gz pkg.gzip9.gz pkg.pigz.gz pkg.igzip.gz; do
  hyperfine --warmup 1 --runs "${RUNS:-5}" -N \
    --command-name "gzip_drain $f" "$drain $cache/$f" \
    --command-name "igzip -d $f" "igzip -d -c $cache/$f"
done 2>&1 | grep -vE '^\s*$'

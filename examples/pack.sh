#!/usr/bin/env bash
# Packs a source tree into a package, reproducibly:
#   bash examples/pack.sh examples/hello examples/hello.nvpk
# Names are listed explicitly (manifest.json and rootfs), so no entry begins
# with "./"; owners, modes and times are fixed so that the same tree always
# gives the same bytes and no set-user-ID or set-group-ID bit slips in.
set -euo pipefail
src=$1 out=$2
tar --format=ustar --sort=name --owner=0 --group=0 --numeric-owner \
    --mode='u+rwX,go+rX,go-w,ug-s' --mtime=@0 \
    -C "$src" -cf - manifest.json rootfs | gzip -9n > "$out"

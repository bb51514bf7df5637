#!/usr/bin/env bash
# Rebuilds the invalid example packages, each from a small tree or from a
# faulty way of packing a good one:
#   bash examples/invalid/build.sh
# Every <name>.nvpk has beside it <name>.expected, the exact line that
# `norva-store inspect <name>.nvpk` writes to standard error (status 1,
# nothing on standard output); tests/docs/check_examples.sh holds the tool to
# them.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
examples=$(dirname "$here")

# Trees whose content breaks a rule, packed the right way.
for tree in symlink missing-entrypoint unknown-key bad-arch; do
    bash "$examples/pack.sh" "$here/$tree" "$here/$tree.nvpk"
done

# A good tree packed the wrong ways: from "." (every name then begins with
# "./"), and without gzip.
fixed=(--format=ustar --sort=name --owner=0 --group=0 --numeric-owner
       --mode='u+rwX,go+rX,go-w,ug-s' --mtime=@0)
tar "${fixed[@]}" -C "$examples/hello" -cf - . | gzip -9n > "$here/dot-slash.nvpk"
tar "${fixed[@]}" -C "$examples/hello" -cf "$here/not-gzipped.nvpk" manifest.json rootfs

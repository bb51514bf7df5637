#!/usr/bin/env bash
# Packages packed by GNU tar --xattrs and by bsdtar from a tree where one
# file holds a file capability are refused; their twins packed without
# extended attributes pass. Where no capability can be set (not root, or
# a file system without extended attributes) it skips, saying so (status
# 77, the test's SKIP_RETURN_CODE).
#   check_capability_packers.sh NORVA_STORE EXAMPLES_DIR
set -euo pipefail
tool=$1
examples=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cp -R "$examples/hello" "$work/app"
if ! setcap cap_net_raw+ep "$work/app/rootfs/app/bin/hello" 2>"$work/setcap.txt"; then
  echo "skipped: setcap cannot set a file capability here: $(head -n 1 "$work/setcap.txt")"
  exit 77
fi

failed=0
expect() {
  local want=$1 package=$2 got
  got=$("$tool" inspect "$package" 2>&1 >/dev/null) || true
  if [[ $got != "$want" ]]; then
    echo "FAIL $(basename "$package"): want '$want', got '$got'"
    failed=1
  else
    echo "ok   $(basename "$package")"
  fi
}

refused='inspect: file capabilities forbidden: "rootfs/app/bin/hello"'
tar --xattrs --format=posix -C "$work/app" -czf "$work/gnu-xattrs.nvpk" manifest.json rootfs
tar --no-xattrs --format=posix -C "$work/app" -czf "$work/gnu-plain.nvpk" manifest.json rootfs
bsdtar -C "$work/app" -czf "$work/bsdtar-xattrs.nvpk" manifest.json rootfs
bsdtar --no-xattrs -C "$work/app" -czf "$work/bsdtar-plain.nvpk" manifest.json rootfs

expect "$refused" "$work/gnu-xattrs.nvpk"
expect "" "$work/gnu-plain.nvpk"
expect "$refused" "$work/bsdtar-xattrs.nvpk"
expect "" "$work/bsdtar-plain.nvpk"
exit $failed

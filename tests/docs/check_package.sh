#!/usr/bin/env bash
# Builds the Debian package from a build tree, unpacks it into a scratch
# directory and runs the unpacked tool on the examples.
#   check_package.sh <build dir> <examples dir>
set -euo pipefail
build=$(realpath "$1")
examples=$(realpath "$2")
here=$(dirname "$(realpath "$0")")
scratch=$build/docs_package
rm -rf "$scratch"
mkdir -p "$scratch"

if ! cpack --config "$build/CPackConfig.cmake" -B "$scratch" >"$scratch/cpack.log" 2>&1; then
    cat "$scratch/cpack.log"
    exit 1
fi
debs=("$scratch"/*.deb)
[[ ${#debs[@]} == 1 && -f ${debs[0]} ]] || { echo "want one .deb in $scratch, got: ${debs[*]}"; exit 1; }
deb=${debs[0]}

status=0
root=$scratch/root
dpkg-deb -x "$deb" "$root"
# A dynamically linked tool must depend on the C library's package; the
# static release build needs nothing.
depends=$(dpkg-deb --field "$deb" Depends)
if readelf -d "$root/usr/bin/norva-store" 2>/dev/null | grep -q NEEDED; then
    [[ $depends == *libc6* ]] || { echo "Depends lacks libc6: $depends"; status=1; }
fi
for file in usr/bin/norva-store usr/share/man/man1/norva-store.1.gz \
            usr/share/bash-completion/completions/norva-store; do
    [[ -f $root/$file ]] || { echo "missing from the package: /$file"; status=1; }
done
bash "$here/check_examples.sh" "$root/usr/bin/norva-store" "$examples" || status=1
exit $status

#!/usr/bin/env bash
# Builds the packages of a build tree: the Debian package must unpack to a
# working tool and pass lintian without an error or a warning; the archive
# must unpack to working programs. Both hold the programs, their manual
# pages and completions, the schemas, the README and the guides, and the
# licence in the form each expects. Built a second time, both are the same bytes: entries in name
# order, owned by 0, every time the last commit's.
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
archives=("$scratch"/*.tar.gz)
[[ ${#debs[@]} == 1 && -f ${debs[0]} ]] || { echo "want one .deb in $scratch, got: ${debs[*]}"; exit 1; }
[[ ${#archives[@]} == 1 && -f ${archives[0]} ]] || { echo "want one .tar.gz in $scratch, got: ${archives[*]}"; exit 1; }
deb=${debs[0]}
archive=${archives[0]}

status=0
shipped=(bin/norva-store bin/norva-pack bin/norva-repack
         share/man/man1/norva-store.1.gz share/man/man1/norva-pack.1.gz share/man/man1/norva-repack.1.gz
         share/bash-completion/completions/norva-store share/bash-completion/completions/norva-pack
         share/bash-completion/completions/norva-repack
         share/norva-store/schemas/manifest.schema.json share/norva-store/schemas/report.schema.json
         share/doc/norva-store/README.md share/doc/norva-store/authors.md share/doc/norva-store/operators.md
         share/doc/norva-store/reference.md)
# has <root> <files...>
has() {
    local root=$1 file
    shift
    for file in "$@"; do
        [[ -f $root/$file ]] || { echo "missing from the package: ${root#"$scratch"/}/$file"; status=1; }
    done
}

# A plain install lays out the same, with the licence.
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
has "$scratch/prefix" "${shipped[@]}" share/doc/norva-store/LICENSE

# The Debian package.
root=$scratch/root
dpkg-deb -x "$deb" "$root"
# A dynamically linked tool must depend on the C library's package; the
# static release build needs nothing.
depends=$(dpkg-deb --field "$deb" Depends)
if readelf -d "$root/usr/bin/norva-store" 2>/dev/null | grep -q NEEDED; then
    [[ $depends == *libc6* ]] || { echo "Depends lacks libc6: $depends"; status=1; }
fi
has "$root/usr" "${shipped[@]}" share/doc/norva-store/copyright share/doc/norva-store/changelog.gz
bash "$here/check_examples.sh" "$root/usr/bin/norva-store" "$examples" || status=1
lintian=(lintian --fail-on error,warning)
if ! "${lintian[@]}" "$deb" >"$scratch/lintian.log" 2>&1; then
    grep -v '^N:' "$scratch/lintian.log"
    status=1
fi

# Reproducible: the same bytes again, a second later and with another
# umask, and what makes them so.
sleep 1
if ! (umask 077 && cpack --config "$build/CPackConfig.cmake" -B "$scratch/again" >"$scratch/cpack-again.log" 2>&1); then
    cat "$scratch/cpack-again.log"
    exit 1
fi
for package in "$deb" "$archive"; do
    cmp "$package" "$scratch/again/${package##*/}" || { echo "built twice, ${package##*/} differs"; status=1; }
done
source=$(cd "$here" && git rev-parse --show-toplevel 2>/dev/null) &&
    epoch=$(git -C "$source" log -1 --format=%ct 2>/dev/null) || epoch=""
dpkg-deb --fsys-tarfile "$deb" >"$scratch/data.tar"
for listing in "$scratch/data.tar" "$archive"; do
    names=$(tar -tf "$listing")
    [[ $names == "$(LC_ALL=C sort <<<"$names")" ]] || { echo "${listing##*/}: entries not in name order"; status=1; }
    owners=$(tar -tvf "$listing" --numeric-owner | awk '{print $2}' | sort -u | paste -sd' ')
    [[ $owners == 0/0 ]] || { echo "${listing##*/}: owners $owners, want 0/0"; status=1; }
    if [[ -n $epoch ]]; then
        times=$(TZ=UTC0 tar -tvf "$listing" --full-time | awk '{print $4 " " $5}' | sort -u | paste -sd' ')
        want=$(TZ=UTC0 date -d "@$epoch" '+%Y-%m-%d %H:%M:%S')
        [[ $times == "$want" ]] || { echo "${listing##*/}: times $times, want the last commit's, $want"; status=1; }
    fi
done

# The archive: one top directory, the licence in the place of Debian's
# copyright file, programs that run from where they were unpacked.
mkdir "$scratch/archive"
tar -xzf "$archive" -C "$scratch/archive"
top=("$scratch"/archive/*)
has "${top[0]}" "${shipped[@]}" share/doc/norva-store/LICENSE
bash "$here/check_examples.sh" "${top[0]}/bin/norva-store" "$examples" || status=1
for run in 1 2; do
    "${top[0]}/bin/norva-pack" "$examples/hello" "$scratch/hello-$run.nvpk" || status=1
done
cmp "$scratch/hello-1.nvpk" "$scratch/hello-2.nvpk" || status=1
"$root/usr/bin/norva-repack" "$examples/hello.nvpk" "$scratch/hello-repacked.nvpk" |
    cmp - "$examples/hello.report.json" || { echo "the packaged norva-repack does not repack hello.nvpk"; status=1; }
exit $status

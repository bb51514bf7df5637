#!/usr/bin/env bash
# Runs each ```sh block of the authors' guide's "Building a valid package" as a
# user would, from a directory holding the tree myapp/:
# - on a tree with a symbolic link, a hard link, a name too long for ustar
#   and 9 MB of data, a block that packs myapp.nvpk exits 0 with every file in a package
#   the tool accepts, gives the same bytes again after every time in the
#   tree has changed, and, for GNU tar, the bytes norva-pack gives;
# - on a tree with a link whose target is missing, it exits non-zero;
# - a block that packs nothing (the check) exits 0 on a packed tree.
#   check_recipes.sh <docs/authors.md> <directory of norva-store and norva-pack> <examples dir>
set -uo pipefail
guide=$(realpath "$1")
bin=$(realpath "$2")
examples=$(realpath "$3")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export PATH=$bin:$PATH
failures=0

fail() {
    echo "$*"
    failures=$((failures + 1))
}

# The ```sh blocks of the section, separated by NUL bytes.
blocks() {
    awk '/^## / { inside = ($0 == "## Building a valid package") }
         inside && /^```sh$/ { block = 1; text = ""; next }
         block && /^```$/ { block = 0; printf "%s%c", text, 0; next }
         block { text = text $0 "\n" }' "$guide"
}

# tree <dir> [broken]: examples/hello with links, a long name and a file
# whose archive takes more than one of norva-pack's 4 MiB pieces, or with a
# link whose target is missing.
head -c 9000000 /dev/urandom >"$scratch/large.bin"
tree() {
    rm -rf "$1"
    cp -R "$examples/hello" "$1"
    cp "$scratch/large.bin" "$1/rootfs/app/share/large.bin"
    ln -s ../share/hello/greeting.txt "$1/rootfs/app/bin/greeting"
    ln "$1/rootfs/app/bin/hello" "$1/rootfs/app/bin/hello-again"
    local long=$1/rootfs/app/$(printf 'd%.0s' {1..120})
    mkdir "$long" && echo long >"$long/$(printf 'f%.0s' {1..110})"
    if [[ ${2:-} == broken ]]; then ln -s missing "$1/rootfs/app/bin/gone"; fi
}

# run <dir> <block>: runs the block in a fresh bash in dir; its status.
run() {
    (cd "$1" && bash -c "$2" >out.txt 2>&1)
}

# Files and directories the tree holds, as archive entries.
entries=$(tree "$scratch/count" && cd "$scratch/count" && find manifest.json rootfs | wc -l)
count=0
while IFS= read -r -d '' block; do
    count=$((count + 1))
    name="block $count ($(head -n 1 <<<"$block"))"
    dir=$scratch/$count
    mkdir "$dir"
    tree "$dir/myapp"
    if ! grep -q 'myapp\.nvpk' <<<"$block" || [[ $block == norva-store* ]]; then
        norva-pack "$dir/myapp" "$dir/myapp.nvpk" || fail "$name: norva-pack failed on the good tree"
        run "$dir" "$block" || fail "$name: status $? on a packed tree: $(<"$dir/out.txt")"
        continue
    fi
    run "$dir" "$block" || { fail "$name: status $?: $(<"$dir/out.txt")"; continue; }
    report=$(norva-store inspect "$dir/myapp.nvpk" 2>&1) || { fail "$name: the tool refuses the package: $report"; continue; }
    [[ $report == *"\"files\": $entries,"* ]] || fail "$name: want $entries entries; report: $report"
    mv "$dir/myapp.nvpk" "$dir/first.nvpk"
    find "$dir/myapp" -exec touch -h -a -d '2001-02-03 04:05:06' {} + -exec touch -h -m -d '2011-12-13 14:15:16' {} +
    run "$dir" "$block" && cmp -s "$dir/first.nvpk" "$dir/myapp.nvpk" || fail "$name: different bytes once times changed"
    if [[ $block == tar* || $block == *$'\ntar '* ]]; then
        norva-pack "$dir/myapp" "$dir/packed.nvpk" && cmp -s "$dir/first.nvpk" "$dir/packed.nvpk" ||
            fail "$name: bytes differ from norva-pack's"
    fi
    rm -f "$dir/myapp.nvpk"
    tree "$dir/myapp" broken
    run "$dir" "$block" && fail "$name: status 0 on a tree with a link to nothing"
done < <(blocks)
((count >= 3)) || fail "found $count sh blocks in the section; the guide moved them?"
exit $((failures > 0))

#!/usr/bin/env bash
# norva-pack as a user runs it: the same tree gives the same bytes, links
# inside the app are stored as the files they lead to, nothing from outside
# the app and no attribute is lost unless the author asks for it, and
# every failure leaves nothing at the destination.
#   check_pack.sh <norva-pack> <norva-store> <examples dir> <version>
# norva-pack inspects with the store's code built into it; norva-store is
# what this script checks its results with.
set -uo pipefail
pack=$(realpath "$1")
tool=$(realpath "$2")
examples=$(realpath "$3")
version=$4
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
failures=0

fail() {
    echo "$*"
    failures=$((failures + 1))
}

# tree <name>: a fresh copy of examples/hello.
tree() {
    rm -rf "$1"
    cp -R "$examples/hello" "$1"
}

# packs [options] <tree> <package>: norva-pack succeeds silently.
packs() {
    local err
    err=$("$pack" "$@" 2>&1 >/dev/null)
    local status=$?
    [[ $status == 0 && -z $err ]] || fail "norva-pack $*: status $status, [$err]; want 0 and no output"
}

# refuses <case> <tree> <start of the message> [<package name>]: status 1,
# one line beginning "pack: <start>", nothing at the destination and no
# temporary file left.
refuses() {
    local case=$1 dir=$2 want=$3 name=${4:-app.nvpk} out err status
    mkdir -p out
    out=$("$pack" "$dir" "out/$name" 2>err.txt)
    status=$?
    err=$(<err.txt)
    [[ $status == 1 ]] || fail "$case: status $status, want 1"
    [[ -z $out ]] || fail "$case: standard output [$out], want nothing"
    [[ $err == "pack: $want"* && $(wc -l <err.txt) == 1 ]] || fail "$case: [$err], want one line 'pack: $want...'"
    [[ -z $(ls -A out) ]] || fail "$case: left in the destination's directory: $(ls -A out)"
    rm -rf out
}

# The example packs to a package whose report is the committed one, and to
# the same bytes on a second run, from another copy in another place, and
# after every access and modification time has changed.
tree hello
packs hello first.nvpk
packs hello second.nvpk
cmp -s first.nvpk second.nvpk || fail "two runs gave different bytes"
"$tool" inspect first.nvpk >report.json 2>&1 || fail "norva-store refuses the packed example: $(<report.json)"
cmp -s report.json "$examples/hello.report.json" || fail "the packed example's report differs from hello.report.json"
mkdir -p elsewhere/deeper && tree elsewhere/deeper/app
find elsewhere/deeper/app -exec touch -a -d '2001-02-03 04:05:06' {} + -exec touch -m -d '2011-12-13 14:15:16' {} +
packs elsewhere/deeper/app third.nvpk
cmp -s first.nvpk third.nvpk || fail "another copy, touched, gave different bytes"

# SOURCE_DATE_EPOCH sets every entry's time; empty is unset, anything but
# digits is refused, and so is a time the header's octal digits cannot hold.
SOURCE_DATE_EPOCH=1700000000 packs hello dated.nvpk
times=$(tar -tvzf dated.nvpk --full-time --utc | awk '{print $4 " " $5}' | sort -u)
[[ $times == "2023-11-14 22:13:20" ]] || fail "SOURCE_DATE_EPOCH=1700000000: entry times [$times]"
SOURCE_DATE_EPOCH='' packs hello empty-epoch.nvpk
cmp -s first.nvpk empty-epoch.nvpk || fail "SOURCE_DATE_EPOCH='': not the bytes of an unset one"
SOURCE_DATE_EPOCH=8589934591 packs hello latest.nvpk
for value in abc 1.5 " 1" -; do
    SOURCE_DATE_EPOCH=$value refuses "SOURCE_DATE_EPOCH=\"$value\"" hello \
        "SOURCE_DATE_EPOCH is not a whole number of seconds: \"$value\""
done
for value in -1 8589934592 99999999999999999999; do
    SOURCE_DATE_EPOCH=$value refuses "SOURCE_DATE_EPOCH=$value" hello \
        "SOURCE_DATE_EPOCH out of range: \"$value\", not within 0 to 8589934591 seconds"
done

# Links inside the app are stored as the files they lead to, long names
# whole; the destination name may be in any letter case and replaces what
# was there.
tree linked
ln -s ../share/hello/greeting.txt linked/rootfs/app/bin/greeting
ln linked/rootfs/app/bin/hello linked/rootfs/app/bin/hello-again
ln -s share linked/rootfs/app/shared
ln -s "$scratch/linked/rootfs/app/share/hello" linked/rootfs/app/by-absolute-path
long=linked/rootfs/app/$(printf 'd%.0s' {1..120})/$(printf 'f%.0s' {1..120})
mkdir -p "$(dirname "$long")" && echo long >"$long"
echo stale >linked.NVPK
packs linked linked.NVPK
types=$(tar -tvzf linked.NVPK | cut -c1 | sort -u | paste -sd' ')
[[ $types == "- d" ]] || fail "linked tree: entry types [$types], want only files and directories"
mkdir unpacked && tar -xzf linked.NVPK -C unpacked
for file in rootfs/app/bin/greeting rootfs/app/bin/hello-again rootfs/app/shared/hello/greeting.txt \
    rootfs/app/by-absolute-path/greeting.txt "${long#linked/}"; do
    [[ -f unpacked/$file && ! -L unpacked/$file ]] && cmp -s "unpacked/$file" "linked/$file" ||
        fail "linked tree: $file is not stored as its target's bytes"
done

# Failures.
tree setid && chmod u+s setid/rootfs/app/bin/hello
refuses "set-user-ID file" setid 'inspect: setuid/setgid entry forbidden: "rootfs/app/bin/hello"'
tree nomanifest && rm nomanifest/manifest.json
refuses "missing manifest" nomanifest "nomanifest/manifest.json: No such file or directory"
tree norootfs && rm -r norootfs/rootfs
refuses "missing rootfs" norootfs "norootfs/rootfs: No such file or directory"
refuses "missing app directory" absent "absent: No such file or directory"
# tar skips a socket with a warning and exits 0.
tree socket && python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' socket/rootfs/sock
refuses "socket (a tar warning)" socket "tar: rootfs/sock: socket ignored"
tree fifo && mkfifo fifo/rootfs/app/pipe
refuses "FIFO" fifo 'inspect: unsupported archive entry "rootfs/app/pipe" type 54'
tree badmanifest && echo '{}' >badmanifest/manifest.json
refuses "manifest the tool refuses" badmanifest 'inspect: unsupported format'
# A failure leaves a package already at the destination as it was.
mkdir -p out && echo previous >out/app.nvpk
"$pack" setid out/app.nvpk 2>/dev/null
[[ $(<out/app.nvpk) == previous ]] || fail "a failed run changed the package already at the destination"
rm -rf out
refuses "wrong extension" hello "package extension must be .nvpk" app.tar.gz
# Both programs share one extension rule: U+212A KELVIN SIGN lower-cases to k.
packs hello $'kelvin.nvp\xe2\x84\xaa'
"$tool" inspect $'kelvin.nvp\xe2\x84\xaa' >/dev/null || fail "norva-store refuses the package norva-pack wrote as .nvpK"

# Links that leave the app, lead nowhere or loop fail before tar runs,
# naming the link and its target: the secret never reaches a package.
# --follow-outside-links stores what a leaving link leads to, and nothing
# more.
echo "the author's secret" >secret.txt
mkdir -p outside/etc && echo setting >outside/etc/conf
links=(
    "leaves by absolute path|app/share/link|$scratch/secret.txt|link leaves the app: \"rootfs/app/share/link\" -> \"$scratch/secret.txt\"|follows"
    "leaves by ../|app/share/link|../../../../secret.txt|link leaves the app: \"rootfs/app/share/link\" -> \"../../../../secret.txt\"|follows"
    "leaves to a directory|app/etc|$scratch/outside/etc|link leaves the app: \"rootfs/app/etc\" -> \"$scratch/outside/etc\"|follows"
    "dangles|app/bin/gone|missing|link target missing: \"rootfs/app/bin/gone\" -> \"missing\"|refuses"
    "loops to its parent|app/share/up|..|link loops: \"rootfs/app/share/up\" -> \"..\"|refuses"
    "loops with another link|app/a|b|link loops: \"rootfs/app/a\" -> \"b\", \"rootfs/app/b\" -> \"a\"|refuses"
    "leaves through another link|app/a|b|link leaves the app: \"rootfs/app/a\" -> \"b\", \"rootfs/app/b\" -> \"$scratch/secret.txt\"|follows"
    "loops to the app directory|app/top|../..|link loops: \"rootfs/app/top\" -> \"../..\"|refuses"
)
for row in "${links[@]}"; do
    IFS='|' read -r case link target message followed <<<"$row"
    tree linking && ln -s "$target" "linking/rootfs/$link"
    [[ $case == "loops with another link" ]] && ln -s a linking/rootfs/app/b
    [[ $case == "leaves through another link" ]] && ln -s "$scratch/secret.txt" linking/rootfs/app/b
    refuses "link $case" linking "$message"
    mkdir -p out
    if [[ $followed == follows ]]; then
        packs --follow-outside-links linking out/app.nvpk
        mkdir out/unpacked && tar -xzf out/app.nvpk -C out/unpacked
        if [[ -d $target ]]; then
            cmp -s "out/unpacked/rootfs/$link/conf" outside/etc/conf || fail "link $case: --follow-outside-links did not store its target"
        else
            cmp -s "out/unpacked/rootfs/$link" secret.txt || fail "link $case: --follow-outside-links did not store its target"
        fi
    else
        "$pack" --follow-outside-links linking out/app.nvpk 2>err.txt
        [[ $? == 1 && $(<err.txt) == "pack: $message" ]] || fail "link $case with --follow-outside-links: [$(<err.txt)]"
    fi
    rm -rf out
done

# A path longer than the store's limit (limits.hpp) fails in the packer's
# words, its start quoted as the store quotes it.
limit=$(sed -n 's/^inline constexpr Limit maxPathLength = \([0-9]*\);.*/\1/p' "$examples/../internal/nvpk/base/limits.hpp")
tree deep && long=rootfs/app
while ((${#long} <= limit)); do long+=/$(printf 'd%.0s' {1..200}); done
mkdir -p "deep/$long" || fail "cannot make a path of ${#long} bytes"
refuses "a path over the limit" deep "path longer than $limit bytes, the most a package may hold: \"${long:0:64}\"..."

# Links fanning out over a tree end the walk at the store's entry limit.
tree fanout && mkdir fanout/rootfs/app/many && touch fanout/rootfs/app/many/f{01..64}
for i in {01..64}; do ln -s many "fanout/rootfs/app/view$i"; done
refuses "links fanning out" fanout "more than 4096 entries under manifest.json and rootfs"

# A file capability or another extended attribute fails, naming the file,
# the attribute and the way out; --drop-attributes packs without them.
# Setting them needs root and a file system that holds them; where they
# cannot be set, the case says so and is left out.
# attribute <case> <message> <command that sets it on the file $1> [links]
# With "links", the command adds links, so the tree is no longer the
# example's.
attribute() {
    local case=$1 message=$2
    tree attributed
    if ! bash -c "$3" _ attributed/rootfs/app/bin/hello 2>/dev/null; then
        echo "skipped: the $case case: it cannot be set here"
        return
    fi
    refuses "$case" attributed "$message"
    packs --drop-attributes attributed dropped.nvpk
    [[ ${4:-} == links ]] || cmp -s first.nvpk dropped.nvpk ||
        fail "--drop-attributes: not the bytes of the tree without the $case"
}
attribute "file capability" \
    'file capability would be lost: "rootfs/app/bin/hello" has security.capability; drop it with setcap -r, or pack with --drop-attributes' \
    'setcap cap_net_raw+ep "$1"'
attribute "user attribute" \
    'extended attribute would be lost: "rootfs/app/bin/hello" has "user.origin"; remove it with setfattr -x, or pack with --drop-attributes' \
    'python3 -c "import os, sys; os.setxattr(sys.argv[1], \"user.origin\", b\"build 7\")" "$1"'
# Reached through links, a file is named as it lies, after every link that
# leads to it: the tree packs the link (rootfs/app/aa-*, sorted first).
attribute "user attribute behind links" \
    'extended attribute would be lost: "rootfs/app/bin/hello" has "user.origin", reached through "rootfs/app/aa-dir" -> "bin", "rootfs/app/bin/aa-link" -> "hello"; remove it with setfattr -x, or pack with --drop-attributes' \
    'python3 -c "import os, sys; os.setxattr(sys.argv[1], \"user.origin\", b\"build 7\")" "$1" &&
     ln -s bin attributed/rootfs/app/aa-dir && ln -s hello attributed/rootfs/app/bin/aa-link' links

# A destination inside the tree: neither the package being written nor
# the one it replaces is packed.
tree self
packs self self/rootfs/self.nvpk
cmp -s first.nvpk self/rootfs/self.nvpk || fail "packing into the tree packed the package itself"
packs self self/rootfs/self.nvpk
cmp -s first.nvpk self/rootfs/self.nvpk || fail "packing into the tree again packed the previous package"
[[ $(ls -A self/rootfs) == $'app\nself.nvpk' ]] || fail "packing into the tree left: $(ls -A self/rootfs)"

# Options, help and version.
tree ./-dash
packs -- -dash dash.nvpk
cmp -s first.nvpk dash.nvpk || fail "norva-pack -- -dash: not the example's bytes"
for option in --help -h; do
    out=$("$pack" $option 2>&1)
    status=$?
    [[ $status == 0 && $out == "usage: norva-pack [options] <appdir> <package.nvpk>"* && $out == *--follow-outside-links* &&
       $out == *--drop-attributes* && $out == *"example:"* ]] || fail "norva-pack $option: status $status, [$out]"
done
out=$("$pack" --version 2>&1)
[[ $? == 0 && $out == "norva-pack $version" ]] || fail "norva-pack --version: [$out], want [norva-pack $version]"

# Wrong usage; an unknown option is named before the usage line.
usage="usage: norva-pack [options] <appdir> <package.nvpk>"
for row in "|" "hello|" "hello a.nvpk more|" "--links hello a.nvpk|--links" "-x hello --bogus a.nvpk|-x"; do
    IFS='|' read -r args option <<<"$row"
    want=$usage
    [[ -n $option ]] && want="pack: unknown option \"$option\""$'\n'$usage
    # shellcheck disable=SC2086
    err=$("$pack" $args 2>&1)
    status=$?
    [[ $status == 2 && $err == "$want" ]] || fail "norva-pack $args: status $status, [$err]; want 2 and [$want]"
done
exit $((failures > 0))

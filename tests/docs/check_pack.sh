#!/usr/bin/env bash
# norva-pack as a user runs it: the same tree gives the same bytes, links
# are stored as the files they lead to, and every failure leaves nothing at
# the destination.
#   check_pack.sh <norva-pack> <norva-store> <examples dir>
# norva-pack runs the norva-store beside it; the second argument is the one
# this script checks results with.
set -uo pipefail
pack=$(realpath "$1")
tool=$(realpath "$2")
examples=$(realpath "$3")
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

# packs <tree> <package>: norva-pack succeeds silently.
packs() {
    local err
    err=$("$pack" "$1" "$2" 2>&1 >/dev/null)
    local status=$?
    [[ $status == 0 && -z $err ]] || fail "norva-pack $1 $2: status $status, [$err]; want 0 and no output"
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

# SOURCE_DATE_EPOCH sets every entry's time; anything but digits is refused.
SOURCE_DATE_EPOCH=1700000000 packs hello dated.nvpk
times=$(tar -tvzf dated.nvpk --full-time --utc | awk '{print $4 " " $5}' | sort -u)
[[ $times == "2023-11-14 22:13:20" ]] || fail "SOURCE_DATE_EPOCH=1700000000: entry times [$times]"
for value in "" abc -1 1.5 " 1"; do
    SOURCE_DATE_EPOCH=$value refuses "SOURCE_DATE_EPOCH=\"$value\"" hello "SOURCE_DATE_EPOCH is not a whole number of seconds"
done

# Links are stored as the files they lead to, long names whole; the
# destination name may be in any letter case and replaces what was there.
tree linked
ln -s ../share/hello/greeting.txt linked/rootfs/app/bin/greeting
ln linked/rootfs/app/bin/hello linked/rootfs/app/bin/hello-again
ln -s share linked/rootfs/app/shared
long=linked/rootfs/app/$(printf 'd%.0s' {1..120})/$(printf 'f%.0s' {1..120})
mkdir -p "$(dirname "$long")" && echo long >"$long"
echo stale >linked.NVPK
packs linked linked.NVPK
types=$(tar -tvzf linked.NVPK | cut -c1 | sort -u | paste -sd' ')
[[ $types == "- d" ]] || fail "linked tree: entry types [$types], want only files and directories"
mkdir unpacked && tar -xzf linked.NVPK -C unpacked
for file in rootfs/app/bin/greeting rootfs/app/bin/hello-again rootfs/app/shared/hello/greeting.txt "${long#linked/}"; do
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
# Root reads any file whatever its mode, so the unreadable file is a link
# whose target is gone.
tree dangling && ln -s missing dangling/rootfs/app/bin/gone
refuses "unreadable file" dangling "tar: rootfs/app/bin/gone: "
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

# Wrong usage.
for args in "" "hello" "hello a.nvpk more"; do
    # shellcheck disable=SC2086
    err=$("$pack" $args 2>&1)
    status=$?
    [[ $status == 2 && $err == "usage: norva-pack <appdir> <package.nvpk>" ]] ||
        fail "norva-pack $args: status $status, [$err]; want 2 and the usage line"
done
exit $((failures > 0))

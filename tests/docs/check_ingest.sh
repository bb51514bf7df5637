#!/usr/bin/env bash
# The operators' guide's "Running it at ingest", run:
# - the pipeline snippet publishes an accepted package with its report,
#   rejects every refused example with its line (one whose entry name
#   mimics a host fault included), and holds the upload on host faults: a
#   missing file, a directory, a full disk, a run ended by a signal;
# - streaming: every example, written in small pieces into a FIFO named
#   *.nvpk and through the guide's /dev/stdin block, gives the outcome the
#   file gives, and tee -p keeps a copy of exactly the bytes.
#   check_ingest.sh <docs/operators.md> <norva-store> <examples dir>
set -uo pipefail
guide=$(realpath "$1")
tool=$(realpath "$2")
examples=$(realpath "$3")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/bin"
ln -s "$tool" "$scratch/bin/norva-store"
export PATH=$scratch/bin:$PATH
failures=0

fail() {
    echo "$*"
    failures=$((failures + 1))
}

# block <pattern>: the ```sh block of the section that holds the pattern.
block() {
    awk -v pattern="$1" '/^## / { inside = ($0 == "## Running it at ingest") }
        inside && /^```sh$/ { block = 1; text = ""; next }
        block && /^```$/ { block = 0; if (index(text, pattern)) { printf "%s", text; exit } next }
        block { text = text $0 "\n" }' "$guide"
}
snippet=$(block 'case $status')
streaming=$(block 'tee -p')
[[ -n $snippet && -n $streaming ]] || { echo "the guide's ingest snippet or streaming block is missing"; exit 1; }

# verdict <upload> [setup]: what the snippet decides, as "<action> <reason>".
verdict() {
    local dir
    dir=$(mktemp -d "$scratch/run.XXXXXX")
    (
        cd "$dir" || exit 1
        upload=$1
        eval "${2:-}"
        publish() { echo "publish $(cmp -s report.json "$examples/hello.report.json" && echo same-report)"; }
        reject() { echo "reject $2"; }
        hold() { echo "hold $2"; }
        eval "$snippet"
    )
}

# expect <case> <want> <upload> [setup]
expect() {
    local got
    got=$(verdict "$3" "${4:-}")
    [[ $got == "$2" ]] || fail "$1: the snippet decides [$got], want [$2]"
}

expect "accepted package" "publish same-report" "$examples/hello.nvpk"
for package in "$examples"/invalid/*.nvpk; do
    expect "${package##*/}" "reject $(<"${package%.nvpk}.expected")" "$package"
done
# A refused package whose quoted name reads like a read failure.
python3 - "$scratch/mimic.nvpk" <<'PY'
import io, sys, tarfile
with tarfile.open(sys.argv[1], "w:gz", format=tarfile.GNU_FORMAT) as tar:
    link = tarfile.TarInfo("rootfs/inspect: read /x")
    link.type, link.linkname = tarfile.SYMTYPE, "y"
    tar.addfile(link)
PY
expect "name mimicking a host fault" 'reject inspect: unsupported archive entry "rootfs/inspect: read /x" type 50' \
    "$scratch/mimic.nvpk"
: >"$scratch/empty.nvpk"
expect "empty upload" "reject inspect: open gzip: end of input" "$scratch/empty.nvpk"
expect "missing file" "hold inspect: open $scratch/gone.nvpk: No such file or directory" "$scratch/gone.nvpk"
mkdir "$scratch/dir.nvpk"
expect "directory" "hold inspect: open gzip: read $scratch/dir.nvpk: Is a directory" "$scratch/dir.nvpk"
expect "full disk" "hold output: write standard output: No space left on device" "$examples/hello.nvpk" \
    'ln -s /dev/full report.json'
expect "wrong name" "hold inspect: package extension must be .nvpk" "$examples/hello.nvpk.bak"
mkdir "$scratch/killed"
printf '#!/bin/sh\nkill -KILL $$\n' >"$scratch/killed/norva-store"
chmod +x "$scratch/killed/norva-store"
expect "killed" "hold status 137: " "$examples/hello.nvpk" "PATH=$scratch/killed:\$PATH"

# slowly <file>: the file's bytes in pieces of 100, a little apart.
slowly() {
    python3 - "$1" <<'PY'
import os, sys, time
data = open(sys.argv[1], "rb").read()
try:
    for i in range(0, len(data), 100):
        os.write(1, data[i:i + 100])
        time.sleep(0.001)
except BrokenPipeError:
    pass  # the tool may stop reading before the end
PY
}

for package in "$examples/hello.nvpk" "$examples"/invalid/*.nvpk; do
    name=${package##*/}
    "$tool" inspect "$package" >"$scratch/file.out" 2>"$scratch/file.err"
    want="$? $(cat "$scratch/file.out" "$scratch/file.err")"

    rm -f "$scratch/fifo.nvpk" && mkfifo "$scratch/fifo.nvpk"
    slowly "$package" >"$scratch/fifo.nvpk" &
    "$tool" inspect "$scratch/fifo.nvpk" >"$scratch/out" 2>"$scratch/err"
    got="$? $(cat "$scratch/out" "$scratch/err")"
    wait
    [[ $got == "$want" ]] || fail "$name through a FIFO: [$got], want [$want]"

    dir=$(mktemp -d "$scratch/stream.XXXXXX")
    got=$(cd "$dir" && upload=$dir/kept.nvpk && receive() { slowly "$package"; } &&
          eval "$streaming"; echo "$? $(cat report.json reason.txt)")
    [[ $got == "$want" ]] || fail "$name through the guide's streaming block: [$got], want [$want]"
    cmp -s "$package" "$dir/kept.nvpk" || fail "$name: tee -p did not keep the bytes"
done
exit $((failures > 0))

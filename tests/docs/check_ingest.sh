#!/usr/bin/env bash
# The operators' guide's "Running it at ingest", run:
# - the pipeline snippet, run for many uploads at once, each in its own
#   directory: it publishes accepted packages with their own reports (the
#   largest report and the most memory the tool takes included), rejects
#   refused packages with their lines (the examples, hostile packages from
#   the benchmark and a report over its bound), and holds the upload on
#   host faults: a missing file, a directory, a full disk, a timeout, memory
#   running out, a run ended by a signal;
# - streaming: every example, written in small pieces into a FIFO named
#   *.nvpk and through the guide's /dev/stdin block, gives the outcome the
#   file gives, and tee -p keeps a copy of exactly the bytes.
#   check_ingest.sh <docs/operators.md> <norva-store> <examples dir> <bench/gen> [sanitized]
# A sanitized tool reserves terabytes of address space for its shadow
# memory, so with "sanitized" the snippet runs without its memory cap.
set -uo pipefail
guide=$(realpath "$1")
tool=$(realpath "$2")
examples=$(realpath "$3")
generators=$(realpath "$4")
sanitized=${5:-}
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
if [[ $sanitized == sanitized ]]; then
    [[ $snippet == *"ulimit -v "* ]] || { echo "the snippet has no memory cap to leave out"; exit 1; }
    snippet=$(sed '/ulimit -v /d' <<<"$snippet")
fi

# digest <file>: enough of its SHA-256 to tell reports apart.
digest() { sha256sum <"$1" | cut -c1-16; }

# verdict <upload> [setup]: what the snippet decides, as "<action> <reason>".
# Every run starts in one directory, as a store's worker would, with a work
# directory of its own.
mkdir "$scratch/worker"
verdict() {
    (
        cd "$scratch/worker" || exit 1
        upload=$1 work=$(mktemp -d "$scratch/work.XXXXXX") timeout=120
        eval "${2:-}"
        publish() { echo "publish $(digest "$2")"; }
        reject() { echo "reject $2"; }
        hold() { echo "hold $2"; }
        eval "$snippet"
    )
}

# Hostile packages of the benchmark, and what the snippet must do with them:
# accepted at the most memory and the longest report, or refused by a bound.
declare -A hostile=(
    [longpaths]=publish [fixedcost]=publish
    [tinyrecords]="reject inspect: read archive: invalid tar header: two pax headers before one entry"
    [sparsemaps]="reject inspect: read archive: tar metadata of the package over 20971520 bytes"
    [nests]="reject output: report longer than 268435456 bytes"
    [deep-filled]="reject output: report longer than 268435456 bytes"
    [longnames100]='reject inspect: entry path longer than 1024 bytes: "rootfs/app/long/dddddddddddddddddddddddddddddddddddddddddddddddd"...'
)
for name in "${!hostile[@]}"; do
    python3 "$generators/bounds.py" "$name" "$scratch/$name.nvpk" >/dev/null ||
        fail "bounds.py could not write $name"
done

# A refused package whose quoted name reads like a read failure.
python3 - "$scratch/mimic.nvpk" <<'PY'
import io, sys, tarfile
with tarfile.open(sys.argv[1], "w:gz", format=tarfile.GNU_FORMAT) as tar:
    link = tarfile.TarInfo("rootfs/inspect: read /x")
    link.type, link.linkname = tarfile.SYMTYPE, "y"
    tar.addfile(link)
PY
: >"$scratch/empty.nvpk"
mkdir "$scratch/dir.nvpk"

# Stand-ins for the tool, for endings no package should cause.
stand_in() {
    mkdir "$scratch/$1"
    printf '#!/bin/bash\n%s\n' "$2" >"$scratch/$1/norva-store"
    chmod +x "$scratch/$1/norva-store"
}
stand_in killed 'kill -KILL $$'
stand_in slow 'exec sleep 30'
stand_in hungry 'echo "inspect: out of memory" >&2; kill -ABRT $$'

# The cases: name, the verdict wanted, the upload, the setup.
names=() wants=() uploads=() setups=()
case_() { names+=("$1"); wants+=("$2"); uploads+=("$3"); setups+=("${4:-}"); }

for i in 1 2 3; do
    case_ "accepted package, run $i" "publish $(digest "$examples/hello.report.json")" "$examples/hello.nvpk"
done
for package in "$examples"/invalid/*.nvpk; do
    case_ "${package##*/}" "reject $(<"${package%.nvpk}.expected")" "$package"
done
for name in "${!hostile[@]}"; do
    want=${hostile[$name]}
    if [[ $want == publish ]]; then
        "$tool" inspect "$scratch/$name.nvpk" >"$scratch/$name.report" || fail "$name is not accepted"
        want="publish $(digest "$scratch/$name.report")"
        rm "$scratch/$name.report"
    fi
    case_ "$name" "$want" "$scratch/$name.nvpk"
done
case_ "name mimicking a host fault" 'reject inspect: unsupported archive entry "rootfs/inspect: read /x" type 50' \
    "$scratch/mimic.nvpk"
case_ "empty upload" "reject inspect: open gzip: end of input" "$scratch/empty.nvpk"
case_ "missing file" "hold inspect: open $scratch/gone.nvpk: No such file or directory" "$scratch/gone.nvpk"
case_ "directory" "hold inspect: open gzip: read $scratch/dir.nvpk: Is a directory" "$scratch/dir.nvpk"
case_ "full disk" "hold output: write standard output: No space left on device" "$examples/hello.nvpk" \
    'ln -s /dev/full "$work/report.json"'
case_ "wrong name" "hold inspect: package extension must be .nvpk" "$examples/hello.nvpk.bak"
case_ "timed out" "hold timed out after 1 s" "$examples/hello.nvpk" "PATH=$scratch/slow:\$PATH timeout=1"
case_ "out of memory" "hold status 134: inspect: out of memory" "$examples/hello.nvpk" "PATH=$scratch/hungry:\$PATH"
case_ "killed" "hold status 137: " "$examples/hello.nvpk" "PATH=$scratch/killed:\$PATH"
(( ${#names[@]} >= 20 )) || fail "only ${#names[@]} cases run at once"

# All at once, as a store runs them.
mkdir "$scratch/verdicts"
for i in "${!names[@]}"; do
    verdict "${uploads[$i]}" "${setups[$i]}" >"$scratch/verdicts/$i" &
done
wait
for i in "${!names[@]}"; do
    got=$(<"$scratch/verdicts/$i")
    [[ $got == "${wants[$i]}" ]] || fail "${names[$i]}: the snippet decides [$got], want [${wants[$i]}]"
done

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
    got=$(cd "$dir" && upload=$dir/kept.nvpk work=$dir && receive() { slowly "$package"; } &&
          eval "$streaming"; echo "$? $(cat "$dir/report.json" "$dir/reason.txt")")
    [[ $got == "$want" ]] || fail "$name through the guide's streaming block: [$got], want [$want]"
    cmp -s "$package" "$dir/kept.nvpk" || fail "$name: tee -p did not keep the bytes"
done
exit $((failures > 0))

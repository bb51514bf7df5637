#!/usr/bin/env bash
# Holds the tool to the outputs committed beside the example packages, which
# the README quotes:
#   hello.nvpk              status 0, standard output hello.report.json
#   invalid/<name>.nvpk     status 1, standard error <name>.expected
# and nothing on the other stream. Given documents, checks too that one of
# them quotes each of these outputs as it stands.
#   check_examples.sh <norva-store> <examples dir> [document...]
set -uo pipefail
tool=$(realpath "$1")
examples=$2
documents=()
for document in "${@:3}"; do documents+=("$(realpath "$document")"); done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

fail() {
    echo "$*"
    failures=$((failures + 1))
}

# run <package> <status> <expected stdout file, or "" not to compare> <expected stderr file>
run() {
    local package=$1 status=$2 out=$3 err=$4 got
    "$tool" inspect "$package" >"$scratch/out" 2>"$scratch/err"
    got=$?
    [[ $got == "$status" ]] || fail "$package: status $got, want $status"
    if [[ -n $out ]]; then
        diff -u --label "want stdout" --label "got stdout" "$out" "$scratch/out" || fail "$package: standard output differs"
    fi
    diff -u --label "want stderr" --label "got stderr" "$err" "$scratch/err" || fail "$package: standard error differs"
}

# quoted <file>: a document holds the file's text (without its final line feed).
quoted() {
    ((${#documents[@]})) || return 0
    local document
    for document in "${documents[@]}"; do
        [[ $(<"$document") == *"$(<"$1")"* ]] && return 0
    done
    fail "no document quotes $1 as it stands"
}

cd "$examples" || exit 1
if [[ -f hello.report.json ]]; then
    run hello.nvpk 0 hello.report.json /dev/null
    quoted hello.report.json
else
    echo "note: hello.report.json is missing; hello.nvpk is checked for its status and an empty standard error only"
    run hello.nvpk 0 "" /dev/null
fi

count=0
for package in invalid/*.nvpk; do
    expected=${package%.nvpk}.expected
    if [[ ! -f $expected ]]; then
        fail "$package has no ${expected##*/} beside it"
        continue
    fi
    run "$package" 1 /dev/null "$expected"
    quoted "$expected"
    count=$((count + 1))
done
((count > 0)) || fail "no invalid example packages under $examples/invalid"
exit $((failures > 0))

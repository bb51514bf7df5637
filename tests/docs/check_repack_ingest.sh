#!/usr/bin/env bash
# The operators' guide's "Repacking at ingest" snippet, run: it publishes
# the repacked package of an accepted upload with the upload's report (the
# package reporting the same and in the canonical form), rejects refused
# uploads with inspect's lines, and holds the upload on host faults (a
# missing upload, a directory where the package goes, a timeout, memory
# running out), leaving no package behind.
#   check_repack_ingest.sh <docs/operators.md> <norva-repack> <norva-store> <examples dir>
set -uo pipefail
guide=$(realpath "$1")
repack=$(realpath "$2")
store=$(realpath "$3")
examples=$(realpath "$4")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/bin"
ln -s "$repack" "$scratch/bin/norva-repack"
export PATH=$scratch/bin:$PATH
failures=0

fail() {
    echo "$*"
    failures=$((failures + 1))
}

snippet=$(awk '/^## / { inside = ($0 == "## Repacking at ingest") }
    inside && /^```sh$/ { block = 1; text = ""; next }
    block && /^```$/ { block = 0; if (index(text, "norva-repack \"$upload\"")) { printf "%s", text; exit } next }
    block { text = text $0 "\n" }' "$guide")
[[ -n $snippet ]] || { echo "the guide's repacking snippet is missing"; exit 1; }

# verdict <upload> [setup]: what the snippet decides; a published package
# must report as the upload does.
verdict() {
    (
        upload=$1 work=$(mktemp -d "$scratch/work.XXXXXX") timeout=120
        eval "${2:-}"
        publish() {
            if [[ $1 == "$upload" ]]; then echo "published the upload itself"; return; fi
            "$store" inspect "$1" | cmp -s - "$2" || { echo "published a package that reports otherwise"; return; }
            "$repack" "$1" "$work/again.nvpk" >/dev/null && cmp -s "$1" "$work/again.nvpk" ||
                { echo "published a package that repacks otherwise"; return; }
            echo "publish"
        }
        reject() { echo "reject $2"; }
        hold() { echo "hold $2"; }
        eval "$snippet"
        # Nothing is left at the output unless it was published.
        [[ -e $work/package.nvpk && ! -s $work/report.json ]] && echo "a package left behind"
    )
}

expect() {  # expect <want, a pattern> <upload> [setup]
    local got
    got=$(verdict "$2" "${3:-}")
    # shellcheck disable=SC2053
    [[ $got == $1 ]] || fail "$2${3:+ ($3)}: got [$got], want [$1]"
}

expect publish "$examples/hello.nvpk"
for expected in "$examples"/invalid/*.expected; do
    expect "reject $(cat "$expected")" "${expected%.expected}.nvpk"
done
expect "hold inspect: open $scratch/missing.nvpk: No such file or directory" "$scratch/missing.nvpk"
expect "hold status 1: output: link $scratch/work.*/package.nvpk: Is a directory" "$examples/hello.nvpk" \
    'mkdir "$work/package.nvpk"'
expect "hold timed out after 0.001 s" "$examples/hello.nvpk" "timeout=0.001"
expect "hold status 134: *out of memory" "$examples/hello.nvpk" 'snippet=${snippet/ulimit -v 65536/ulimit -v 4500}'
exit $((failures > 0))

#!/usr/bin/env bash
# The bash completion offers "inspect", then directories and .nvpk files in
# any letter case, and nothing else.
#   check_completion.sh <completion script>
set -euo pipefail
script=$(realpath "$1")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
mkdir -p apps sub.nvpk.d
touch a.nvpk B.NVPK 'with space.NvPk' notes.txt a.nvpk.bak apps/x.nvpk
# Outside a real completion compopt fails; the candidates are what counts.
set +e

# shellcheck source=/dev/null
source "$script"
failures=0
expect() {  # expect "<candidates, sorted, one space apart>" <words...>
    local want=$1
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _norva_store
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd' ')
    if [[ $got != "$want" ]]; then
        echo "completing [${COMP_WORDS[*]}]: got [$got], want [$want]"
        failures=$((failures + 1))
    fi
}

expect "inspect" norva-store ""
expect "inspect" norva-store in
expect "" norva-store x
expect "B.NVPK a.nvpk apps sub.nvpk.d with space.NvPk" norva-store inspect ""
expect "a.nvpk apps" norva-store inspect a
expect "apps/x.nvpk" norva-store inspect apps/
expect "" norva-store Inspect ""
expect "" norva-store inspect a.nvpk ""
exit $((failures > 0))

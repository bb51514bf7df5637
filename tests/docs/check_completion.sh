#!/usr/bin/env bash
# The bash completions, for whichever program the script completes:
#   norva-store: "inspect", then directories and .nvpk files in any letter case;
#   norva-pack: its options, directories, then directories and .nvpk files;
#   norva-repack: its options, then directories and .nvpk files twice;
# and nothing else.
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
complete=_norva_store
declare -F _norva_pack >/dev/null && complete=_norva_pack
declare -F _norva_repack >/dev/null && complete=_norva_repack
expect() {  # expect "<candidates, sorted, one space apart>" <words...>
    local want=$1
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    "$complete"
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd' ')
    if [[ $got != "$want" ]]; then
        echo "completing [${COMP_WORDS[*]}]: got [$got], want [$want]"
        failures=$((failures + 1))
    fi
}

if [[ $complete == _norva_pack ]]; then
    expect "apps sub.nvpk.d" norva-pack ""
    expect "apps" norva-pack a
    expect "B.NVPK a.nvpk apps sub.nvpk.d with space.NvPk" norva-pack apps ""
    expect "apps/x.nvpk" norva-pack apps apps/
    expect "" norva-pack apps a.nvpk ""
    expect "-- --drop-attributes --follow-outside-links --help --quiet --version" norva-pack --
    expect "--drop-attributes" norva-pack apps --d
    expect "apps" norva-pack --drop-attributes a
    expect "B.NVPK a.nvpk apps sub.nvpk.d with space.NvPk" norva-pack --follow-outside-links apps ""
    expect "" norva-pack -- -x --d
    expect "" norva-pack --drop-attributes apps a.nvpk ""
elif [[ $complete == _norva_repack ]]; then
    expect "B.NVPK a.nvpk apps sub.nvpk.d with space.NvPk" norva-repack ""
    expect "a.nvpk apps" norva-repack a
    expect "B.NVPK a.nvpk apps sub.nvpk.d with space.NvPk" norva-repack a.nvpk ""
    expect "apps/x.nvpk" norva-repack a.nvpk apps/
    expect "" norva-repack a.nvpk b.nvpk ""
    expect "-- --help --version" norva-repack -
    expect "a.nvpk apps" norva-repack -- a
else
    expect "inspect" norva-store ""
    expect "inspect" norva-store in
    expect "" norva-store x
    expect "B.NVPK a.nvpk apps sub.nvpk.d with space.NvPk" norva-store inspect ""
    expect "a.nvpk apps" norva-store inspect a
    expect "apps/x.nvpk" norva-store inspect apps/
    expect "" norva-store Inspect ""
    expect "" norva-store inspect a.nvpk ""
fi
exit $((failures > 0))

#!/usr/bin/env bash
# The manual page formats without a single groff warning.
#   check_manpage.sh <page>
set -euo pipefail
warnings=$(groff -ww -man -Tutf8 "$1" 2>&1 >/dev/null)
if [[ -n $warnings ]]; then
    printf '%s\n' "$warnings"
    exit 1
fi

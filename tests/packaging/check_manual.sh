#!/bin/sh
# SPDX-License-Identifier: MIT
# jxqos(3) is the manual of exactly the library's exports: every export of
# the version script is named in NAME and declared in SYNOPSIS, and the page
# names and declares no other.
#
#   check_manual.sh SOURCE_DIR
set -eu
src=$1
page=$src/docs/jxqos.3
exports=$(awk '/^ *jxqos_[a-z_]*;$/ {sub(/^ */, ""); sub(/;$/, ""); print}' "$src/high/jxqos/jxqos.map" | sort)
section() { sed -n "/^\\.SH $1\$/,/^\\.SH /p" "$page"; }
named=$(section NAME | tr ',' '\n' | sed -n 's/^ *\(jxqos_[a-z_]*\).*/\1/p' | sort)
declared=$(section SYNOPSIS | sed -n 's/^\.BI* "*\(int\|void\) \(jxqos_[a-z_]*\)(.*/\2/p' | sort)
listed_file=$(mktemp)
trap 'rm -f "$listed_file"' EXIT
fail=0
for what in named declared; do
    eval "listed=\$$what"
    if [ "$listed" != "$exports" ]; then
        echo "jxqos(3) $what other functions than the version script exports:"
        printf '%s\n' "$listed" >"$listed_file"
        printf '%s\n' "$exports" | diff - "$listed_file" | sed -n 's/^[<>]/  &/p'
        fail=1
    fi
done
[ $fail -ne 0 ] || echo "jxqos(3) names and declares the $(printf '%s\n' "$exports" | wc -l) exports"
exit $fail

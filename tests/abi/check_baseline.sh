#!/bin/sh
# SPDX-License-Identifier: MIT
# The library's ABI against the committed baseline.
#
#   check_baseline.sh check|write LIBRARY BASELINE ABIDW ABIDIFF
#
# check: reads LIBRARY (built with debug information) with abidw and fails
# on any difference from BASELINE that abidiff finds: an incompatible one
# (an export removed or its types changed) and a compatible one (an export
# added) alike, so that the baseline always says what the library offers,
# and says which it is and how to renew the baseline after a deliberate one.
# write: writes BASELINE anew from LIBRARY.
set -eu
mode=$1
lib=$2
baseline=$3
abidw=$4
abidiff=$5

read_abi() {
    # Only what the exports reach, without the paths of this build.
    "$abidw" --no-corpus-path --no-comp-dir-path --no-show-locs --exported-interfaces-only \
        --type-id-style hash --out-file "$2" "$1"
}

if [ "$mode" = write ]; then
    read_abi "$lib" "$baseline"
    echo "wrote $baseline"
    exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
read_abi "$lib" "$work/current.abi"
status=0
"$abidiff" "$baseline" "$work/current.abi" >"$work/report" 2>&1 || status=$?
if [ "$status" -eq 0 ]; then
    echo "the ABI of $lib equals $baseline"
    exit 0
fi
cat "$work/report"
# abidiff's exit status is a bit set: 1 error, 2 usage, 4 a change, 8 an
# incompatible change. It takes a changed parameter or return type for a
# plain change; to a caller built against the baseline that is as breaking as
# a removal, so only additions ([A]) count as compatible.
if [ $((status & 3)) -ne 0 ]; then
    echo "abidiff could not compare the ABIs (status $status)"
elif [ $((status & 8)) -ne 0 ] || grep -q '^ *\[[CD]\]' "$work/report"; then
    cat <<TEXT
The ABI changed incompatibly: callers built against libjxqos.so.1 would break.
Undo the change, or make it deliberately: raise the major version in
project(VERSION) (the SONAME follows), jxqos.h's JXQOS_VERSION_* and the
changelogs, then write the baseline anew with
    cmake --build --preset default --target abi_baseline
TEXT
else
    cat <<TEXT
The ABI changed compatibly (something was added). A minor release adds
exports: raise the minor version, put the new exports in a version node of
their own in high/jxqos/jxqos.map and in debian/libjxqos1.symbols, then
write the baseline anew with
    cmake --build --preset default --target abi_baseline
TEXT
fi
exit 1

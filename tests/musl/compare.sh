#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs one case of the real-tc test program as built against glibc and as
# built against musl: both must pass, and print the same transcript.
# Arguments: the glibc build, the musl build (a command line of words: an
# emulator may come first), the case.
set -u
glibc=$1
musl=$2
name=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
for build in glibc musl; do
    eval program=\$$build
    # shellcheck disable=SC2086
    $program "$name" >"$work/$build" 2>"$work/$build.err"
    rc=$?
    if [ $rc -ne 0 ]; then
        echo "the $build build fails $name (exit $rc):"
        cat "$work/$build.err" "$work/$build"
        fail=1
    fi
done
if ! diff -u "$work/glibc" "$work/musl" >"$work/diff"; then
    echo "$name: the musl build's transcript differs from the glibc build's:"
    cat "$work/diff"
    fail=1
fi
[ $fail -eq 0 ] && cat "$work/musl"
exit $fail

#!/bin/sh
# SPDX-License-Identifier: MIT
# The library as built against musl (tests/musl/project) shows a loader what
# the glibc build does (check_library.sh: its exports and version nodes, its
# SONAME, no C++ runtime), with musl's libc.so as its C library; the
# stand-ins need musl's libc.so alone.
# Arguments: the musl build tree, the version script.
set -eu
tree=$1
map=$2
here=$(dirname "$0")
fail=0
"$here/check_library.sh" "$tree/jxqos/high/jxqos/libjxqos.so.1" "$map" || fail=1
needed_of() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' '; }
case " $(needed_of "$tree/jxqos/high/jxqos/libjxqos.so.1")" in
*" libc.so "*) ;;
*) echo "libjxqos.so.1 does not need musl's libc.so"; fail=1 ;;
esac
for stand_in in tzocsock hulenv jxconf; do
    needed=$(needed_of "$tree/jxqos/platform/lib$stand_in.so")
    if [ "$needed" != "libc.so " ]; then
        echo "lib$stand_in.so needs $needed, not musl's libc.so alone"
        fail=1
    fi
done
[ $fail -eq 0 ] && echo "the musl build's library and stand-ins need musl's libc.so and each other only"
exit $fail

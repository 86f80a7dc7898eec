#!/bin/sh
# SPDX-License-Identifier: MIT
# jxqosctl installed into a staging directory: it runs from there with no
# LD_LIBRARY_PATH (the library it loads finds its platform libraries too),
# and it, its recorder and the library each need only libraries they call.
#
#   check_staged_tool.sh BUILD_DIR CMAKE BINDIR LIBEXECDIR
set -eu
build=$1
cmake=$2
bindir=$3
libexecdir=$4
stage=$build/staged-tool
rm -rf "$stage"
DESTDIR=$stage "$cmake" --install "$build" >"$build/staged-tool.log" 2>&1 || {
    cat "$build/staged-tool.log"
    exit 1
}
tool=$stage$bindir/jxqosctl
fail=0

if ! out=$(env -u LD_LIBRARY_PATH "$tool" plan setup --line-type 5 --egress-variant 1 \
        --egress-dev eth0 --egress-rate 10000 2>&1); then
    echo "the staged jxqosctl did not plan: $out"
    fail=1
elif [ "${out##*
}" != "jxqos_setup returned 0, nothing logged" ]; then
    echo "the staged jxqosctl planned: $out"
    fail=1
fi

# The dynamic symbols of a file, without their version.
symbols() { nm -D "$@" | awk '{print $NF}' | sed 's/@.*//' | sort -u; }

# Every library of the staging tree (the library, the platform libraries)
# that a binary names as NEEDED must define a symbol the binary takes. (ldd
# finds where each is, and lists the libraries those need as well. What the
# compiler driver adds itself, a C++ program's libm say, is its own affair.)
links_what_it_uses() {
    symbols --undefined-only "$1" >"$stage/wanted"
    readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' >"$stage/needed"
    env -u LD_LIBRARY_PATH ldd "$1" |
        awk -v needed="$stage/needed" -v stage="$stage" 'BEGIN {while ((getline name <needed) > 0) need[name] = 1}
            $2 == "=>" && index($3, stage "/") == 1 && ($1 in need) {print $1, $3}' |
        while read -r name file; do
            symbols --defined-only "$file" | comm -12 - "$stage/wanted" | grep -q . ||
                echo "$(basename "$1") links $name but uses none of its symbols"
        done
}
staged_lib=$(dirname "$(env -u LD_LIBRARY_PATH ldd "$tool" | awk '$1 == "libjxqos.so.1" {print $3}')")
for binary in "$tool" "$stage$libexecdir/jxqosctl/tc" "$staged_lib/libjxqos.so.1"; do
    unused=$(links_what_it_uses "$binary")
    if [ -n "$unused" ]; then
        echo "$unused"
        fail=1
    fi
done

[ $fail -ne 0 ] || echo "the staged jxqosctl plans, and each binary links only what it uses"
exit $fail

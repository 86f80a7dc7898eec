#!/bin/sh
# SPDX-License-Identifier: MIT
# What the shipped library shows a dynamic loader, on any target (readelf
# reads every ELF, so cross builds are checked the same way):
# - it exports the functions of the version script and nothing else, each
#   as the default version of the node the script lists it under
#   (jxqos_setup@@JXQOS_1.0), and defines those version nodes;
# - its NEEDED entries are one C library (libc.so.6 of glibc, libc.so of
#   musl), possibly the dynamic loader (where the stack guard lives there,
#   as on 32-bit ARM and MIPS), and the three platform libraries; never
#   libstdc++ or libgcc_s, nor anything else;
# - its SONAME is libjxqos.so.1.
set -eu
lib=$1
map=$2
fail=0

# name@@node for every export of the script, under the node it stands in.
expected=$(awk '/^[A-Za-z_][A-Za-z0-9_.]* *\{/ {node = $1}
                node != "" && /^ *jxqos_[a-z_]*;$/ {sub(/^ */, ""); sub(/;$/, ""); print $0 "@@" node}' "$map" | sort)
nodes=$(sed -n 's/^\([A-Za-z_][A-Za-z0-9_.]*\) *{.*/\1/p' "$map" | sort)
# The defined dynamic symbols: functions and objects with their version, and
# the version nodes themselves (an absolute symbol named as the node).
dynsyms=$(readelf --dyn-syms -W "$lib" | awk '$1 ~ /^[0-9]+:$/ && $7 != "UND" && $5 != "LOCAL" && $8 != "" && $4 != "SECTION" {print $7, $8}')
exported=$(printf '%s\n' "$dynsyms" | awk '$1 != "ABS" {print $2}' | sort -u)
defined_nodes=$(printf '%s\n' "$dynsyms" | awk '$1 == "ABS" {print $2}' | sed 's/@.*//' | sort -u)
if [ -z "$expected" ]; then
    echo "no exports found in $map"
    fail=1
elif [ "$exported" != "$expected" ]; then
    echo "exports differ from $map:"
    printf 'expected:\n%s\nexported:\n%s\n' "$expected" "$exported"
    fail=1
fi
# readelf -V names the version definitions: the library's own name first,
# then every node of the script.
definitions=$(readelf -V -W "$lib" | sed -n 's/.*Flags: none.*Name: \(.*\)$/\1/p' | sort)
if [ "$definitions" != "$nodes" ]; then
    echo "version definitions differ from the nodes of $map:"
    printf 'expected:\n%s\ndefined:\n%s\n' "$nodes" "$definitions"
    fail=1
fi
if [ -n "$defined_nodes" ] && [ "$defined_nodes" != "$nodes" ]; then
    echo "version node symbols differ from the nodes of $map: $defined_nodes"
    fail=1
fi

needed=$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort)
libc=0
loader=0
for entry in $needed; do
    case $entry in
        libc.so | libc.so.[0-9]*)
            libc=$((libc + 1)) ;;
        ld-linux*.so.[0-9]* | ld.so.[0-9]* | ld-musl-*.so.[0-9]* | ld64.so.[0-9]*)
            loader=$((loader + 1)) ;;
        libtzocsock.so* | libhulenv.so* | libjxconf.so*)
            ;;
        libstdc++* | libgcc_s*)
            echo "NEEDED holds $entry: the library must not need the C++ runtime"
            fail=1 ;;
        *)
            echo "NEEDED holds $entry, which is neither the C library, the dynamic loader nor a platform library"
            fail=1 ;;
    esac
done
if [ $libc -ne 1 ]; then
    echo "NEEDED holds $libc C libraries, not one"
    fail=1
fi
if [ $loader -gt 1 ]; then
    echo "NEEDED holds $loader dynamic loaders"
    fail=1
fi
for platform in libtzocsock libhulenv libjxconf; do
    if ! printf '%s\n' $needed | grep -q "^$platform\.so"; then
        echo "NEEDED lacks $platform"
        fail=1
    fi
done

soname=$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
if [ "$soname" != "libjxqos.so.1" ]; then
    echo "SONAME is '$soname', not libjxqos.so.1"
    fail=1
fi

if [ $fail -eq 0 ]; then
    echo "exports:" $exported
    echo "version nodes:" $nodes
    echo "NEEDED:" $needed
    echo "SONAME: $soname"
fi
exit $fail

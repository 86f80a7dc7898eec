#!/bin/sh
# SPDX-License-Identifier: MIT
# What can be shown for a musl system without a musl C++ toolchain: the
# platform stand-ins build and link with musl-gcc, and every symbol the
# library needs (built without _FORTIFY_SOURCE, whose __*_chk calls are
# glibc's own) is defined by musl's libc.so or by a platform library.
# Arguments: the built library, the stand-ins' source folder, musl-gcc.
set -eu
lib=$1
platform=$2
musl_gcc=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0

for stand_in in tzocsock hulenv jxconf; do
    if ! "$musl_gcc" -std=c11 -D_GNU_SOURCE -Wall -Wextra -Werror -fPIC -shared \
            -Wl,--no-undefined -Wl,-soname,lib$stand_in.so -I"$platform" \
            -o "$work/lib$stand_in.so" "$platform/$stand_in/$stand_in.c" -Wl,-t >"$work/$stand_in.trace"; then
        echo "lib$stand_in.so does not build with $musl_gcc"
        fail=1
    fi
done
[ $fail -eq 0 ] || exit 1

# The libc.so that musl-gcc linked the stand-ins with.
musl_libc=$(grep -m1 '/libc\.so$' "$work/tzocsock.trace" || true)
if [ -z "$musl_libc" ] || ! readelf -d "$musl_libc" >/dev/null 2>&1; then
    echo "cannot tell which libc.so $musl_gcc links with"
    exit 1
fi

defined() { nm -D --defined-only "$1" | awk '{print $3}' | sed 's/@.*//'; }
{
    defined "$musl_libc"
    for stand_in in tzocsock hulenv jxconf; do defined "$work/lib$stand_in.so"; done
} | sort -u >"$work/defined"

# Weak references (w) need no definition.
nm -D --undefined-only "$lib" | awk '$1 == "U" {print $2}' | sed 's/@.*//' | sort -u >"$work/needed"
missing=$(comm -23 "$work/needed" "$work/defined")
if [ -n "$missing" ]; then
    echo "symbols of $lib that neither $musl_libc nor a platform library defines:"
    printf '  %s\n' $missing
    exit 1
fi
echo "stand-ins built with $musl_gcc; $(wc -l <"$work/needed") symbols the library needs, all defined by $musl_libc or a platform library"

#!/bin/sh
# SPDX-License-Identifier: MIT
# One version: what project(VERSION) says, every other place says too.
#
#   check_version.sh VERSION SOURCE_DIR BUILD_DIR LIBRARY [JXQOSCTL [EMULATOR]]
set -eu
version=$1
src=$2
build=$3
lib=$4
tool=${5-}
emulator=${6-}
major=${version%%.*}
rest=${version#*.}
minor=${rest%%.*}
patch=${rest#*.}
fail=0

same() { # what where
    if [ "$1" != "$3" ]; then
        echo "$2 says '$1', not '$3'"
        fail=1
    fi
}

macro() { sed -n "s/^#define JXQOS_VERSION_$1 \\([0-9]*\\)\$/\\1/p" "$src/high/jxqos/jxqos.h"; }
same "$(macro MAJOR).$(macro MINOR).$(macro PATCH)" "high/jxqos/jxqos.h (JXQOS_VERSION_*)" "$major.$minor.$patch"

# The newest released entry of the changelog, and the Debian package's
# version (a native package's, or the upstream part of one with a revision).
same "$(sed -n 's/^## \[\([0-9][0-9.]*\)\] - [0-9-]*$/\1/p' "$src/CHANGELOG.md" | head -n 1)" \
    "CHANGELOG.md's newest release" "$version"
same "$(sed -n '1s/^jxqos (\([^-)]*\)\(-[^)]*\)\{0,1\}).*/\1/p' "$src/debian/changelog")" \
    "debian/changelog's newest entry" "$version"

# What the build made of it.
same "$(sed -n 's/^Version: //p' "$build/jxqos.pc")" "jxqos.pc" "$version"
same "$(sed -n 's/^set(PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/jxqos-config-version.cmake")" \
    "jxqos-config-version.cmake" "$version"
same "$(basename "$(readlink -f "$lib")")" "the library's file name" "libjxqos.so.$version"
same "$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')" "the library's SONAME" "libjxqos.so.$major"
# The manual pages' .TH lines: the version, and the date of its release.
released=$(sed -n "s/^## \[$version\] - \([0-9-]*\)\$/\1/p" "$src/CHANGELOG.md")
for page in "$build"/man/man*/*; do
    [ -f "$page" ] || continue
    same "$(sed -n '1s/^\.TH [^ ]* [0-9] "\([^"]*\)" "libjxqos \([^"]*\)".*/\2 of \1/p' "$page")" \
        "$(basename "$page")'s .TH" "$version of $released"
done
if [ -n "$tool" ]; then
    # shellcheck disable=SC2086
    same "$($emulator "$tool" --version)" "jxqosctl --version" "jxqosctl $version"
fi

[ $fail -ne 0 ] || echo "version $version everywhere"
exit $fail

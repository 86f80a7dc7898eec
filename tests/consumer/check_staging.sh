#!/bin/sh
# SPDX-License-Identifier: MIT
# Stages an install of the built tree the way a firmware recipe does
# (DESTDIR) and builds a small C caller against the staging tree alone:
# once through pkg-config (docs/firmware-staging.md's command line) and once through
# find_package(jxqos); both must link without naming the platform libraries
# and run. A cross build compiles with the staging tree as the compiler's
# sysroot and runs the callers under its emulator. Also: the runtime
# component holds the library's two files and the licence, nothing else, and a firmware
# build of the library alone links the staged platform libraries and
# installs to the directories it was given.
#
# Arguments: build tree, cmake, C compiler, install prefix, full library
# directory, toolchain file (empty natively), emulator command (empty
# natively), source folder of the caller, the project's source folder.
set -eu
build=$1
cmake=$2
cc=$3
prefix=$4
libdir=$5
toolchain=$6
emulator=$7
source=$8
project=$9

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
# The library's file carries the project's version, as jxqos.pc states it.
version=$(sed -n 's/^Version: //p' "$build/jxqos.pc")

# The runtime component: what a firmware image holds.
DESTDIR=$work/runtime "$cmake" --install "$build" --component runtime >/dev/null
runtime=$(cd "$work/runtime" && find . ! -type d | sort | tr '\n' ' ')
want="./${libdir#/}/libjxqos.so.1 ./${libdir#/}/libjxqos.so.$version .${prefix%/}/share/doc/jxqos/LICENSE "
if [ "$runtime" != "$want" ]; then
    echo "the runtime component holds: $runtime"
    echo "expected:                    $want"
    fail=1
fi

# A staging tree: library, its development files and the platform libraries.
stage=$work/stage
for component in runtime development standins; do
    DESTDIR=$stage "$cmake" --install "$build" --component $component >/dev/null
done

sysroot_flag=""
[ -z "$toolchain" ] || sysroot_flag="--sysroot=$stage"

run() {
    # shellcheck disable=SC2086
    if ! output=$(LD_LIBRARY_PATH=$stage$libdir $emulator "$@" 2>&1); then
        echo "$* failed: $output"
        fail=1
    else
        echo "$*: $output"
    fi
}

# pkg-config, as the staging guide gives it.
flags=$(PKG_CONFIG_SYSROOT_DIR=$stage PKG_CONFIG_LIBDIR=$stage$libdir/pkgconfig pkg-config --cflags --libs jxqos)
echo "pkg-config: $flags"
# shellcheck disable=SC2086
if "$cc" $sysroot_flag -o "$work/by-pkg-config" "$source/app.c" $flags; then
    run "$work/by-pkg-config"
else
    echo "the caller does not link through pkg-config"
    fail=1
fi

# find_package(jxqos), natively through CMAKE_PREFIX_PATH, across with the
# staging tree as the sysroot.
if [ -z "$toolchain" ]; then
    set -- -DCMAKE_C_COMPILER="$cc" -DCMAKE_PREFIX_PATH="$stage$prefix"
else
    set -- -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_SYSROOT="$stage"
fi
if "$cmake" -S "$source" -B "$work/consumer" -G Ninja "$@" >"$work/configure.log" 2>&1 &&
   "$cmake" --build "$work/consumer" >"$work/build.log" 2>&1; then
    run "$work/consumer/consumer"
else
    echo "the caller does not build through find_package(jxqos):"
    cat "$work/configure.log" "$work/build.log" 2>/dev/null
    fail=1
fi

# A firmware build of the library alone: no stand-ins (the staged ones play
# the maker's libraries, found by name in the staging tree, as the firmware's
# sysroot across), no tool, tests off by default. It is configured first as
# it comes, then again with the staging guide's prefix and library
# directory (which must hold, though GNUInstallDirs would reset a library
# directory when the prefix changes), then with an absolute library
# directory, which jxqos.pc must state as given. Natively it takes the
# build's C compiler and the system's C++ compiler, so that the clang suite
# builds it from clang's C side and GCC's C++ side: the library links through
# the C driver, and GCC's link-time objects linked by clang once made a
# library with no exports without a word.
fw=$work/firmware
if [ -z "$toolchain" ]; then
    set -- -DCMAKE_C_COMPILER="$cc" -DCMAKE_PREFIX_PATH="$stage$prefix"
else
    set -- -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DJXQOS_CROSS_SYSROOT="$stage"
fi
if "$cmake" -S "$project" -B "$fw" -G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel \
        -DJXQOS_BUILD_STANDINS=OFF -DJXQOS_BUILD_TOOLS=OFF "$@" >"$work/firmware.log" 2>&1 &&
   "$cmake" --build "$fw" >>"$work/firmware.log" 2>&1 &&
   "$cmake" "$fw" -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_LIBDIR=lib >>"$work/firmware.log" 2>&1 &&
   DESTDIR=$work/firmware-image "$cmake" --install "$fw" --component runtime >>"$work/firmware.log" 2>&1; then
    built=$(cd "$fw" && find . -name '*.so*' ! -type d | sort | tr '\n' ' ')
    image=$(cd "$work/firmware-image" && find . ! -type d | sort | tr '\n' ' ')
    pc_libdir=$(sed -n 's/^libdir=//p' "$fw/jxqos.pc")
    if [ "$built" != "./high/jxqos/libjxqos.so ./high/jxqos/libjxqos.so.1 ./high/jxqos/libjxqos.so.$version " ]; then
        echo "a firmware build made more than the library: $built"
        fail=1
    elif [ -e "$fw/tools" ] || [ -e "$fw/tests" ]; then
        echo "a firmware build configured the tool or the tests"
        fail=1
    elif ! "$project/tests/abi/check_library.sh" "$fw/high/jxqos/libjxqos.so.1" "$project/high/jxqos/jxqos.map"; then
        echo "the firmware build's library fails the ABI check"
        fail=1
    else
        echo "firmware build: the library alone, linked with the staged platform libraries"
    fi
    if [ "$image" != "./usr/lib/libjxqos.so.1 ./usr/lib/libjxqos.so.$version ./usr/share/doc/jxqos/LICENSE " ] || [ "$pc_libdir" != '${prefix}/lib' ]; then
        echo "after -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_LIBDIR=lib the runtime component holds: $image"
        echo "and jxqos.pc says libdir=$pc_libdir"
        fail=1
    fi
    if "$cmake" "$fw" -DCMAKE_INSTALL_LIBDIR=/usr/lib64 >>"$work/firmware.log" 2>&1; then
        pc_libdir=$(sed -n 's/^libdir=//p' "$fw/jxqos.pc")
        if [ "$pc_libdir" != /usr/lib64 ]; then
            echo "with -DCMAKE_INSTALL_LIBDIR=/usr/lib64 jxqos.pc says libdir=$pc_libdir"
            fail=1
        fi
    else
        echo "the firmware build does not configure with an absolute library directory:"
        cat "$work/firmware.log"
        fail=1
    fi
else
    echo "the firmware build (JXQOS_BUILD_STANDINS=OFF, JXQOS_BUILD_TOOLS=OFF) fails:"
    cat "$work/firmware.log"
    fail=1
fi
exit $fail

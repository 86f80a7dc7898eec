#!/bin/sh
# Stages an install of the built tree the way a firmware recipe does
# (DESTDIR) and builds a small C caller against the staging tree alone:
# once through pkg-config (the README's command line) and once through
# find_package(jxqos); both must link without naming the platform libraries
# and run. A cross build compiles with the staging tree as the compiler's
# sysroot and runs the callers under its emulator. Also: the runtime
# component holds the library's two files and nothing else.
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

# The runtime component: what a firmware image holds.
DESTDIR=$work/runtime "$cmake" --install "$build" --component runtime >/dev/null
runtime=$(cd "$work/runtime" && find . ! -type d | sort | tr '\n' ' ')
want="./${libdir#/}/libjxqos.so.1 ./${libdir#/}/libjxqos.so.1.0.0 "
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

# pkg-config, as the README gives it.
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
# the maker's libraries, found by name), no tool, tests off by default.
if [ -z "$toolchain" ]; then
    if "$cmake" -S "$project" -B "$work/firmware" -G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel \
            -DCMAKE_C_COMPILER="$cc" -DJXQOS_BUILD_STANDINS=OFF -DJXQOS_BUILD_TOOLS=OFF \
            -DCMAKE_PREFIX_PATH="$stage$prefix" >"$work/firmware.log" 2>&1 &&
       "$cmake" --build "$work/firmware" >>"$work/firmware.log" 2>&1 &&
       DESTDIR=$work/firmware-image "$cmake" --install "$work/firmware" --component runtime >>"$work/firmware.log" 2>&1; then
        built=$(cd "$work/firmware" && find . -name '*.so*' ! -type d | sort | tr '\n' ' ')
        if [ "$built" != "./high/jxqos/libjxqos.so ./high/jxqos/libjxqos.so.1 ./high/jxqos/libjxqos.so.1.0.0 " ]; then
            echo "a firmware build made more than the library: $built"
            fail=1
        elif [ -e "$work/firmware/tools" ] || [ -e "$work/firmware/tests" ]; then
            echo "a firmware build configured the tool or the tests"
            fail=1
        else
            needed=$(readelf -d "$work/firmware/high/jxqos/libjxqos.so.1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
            echo "firmware build: library only, NEEDED $needed"
        fi
    else
        echo "the firmware build (JXQOS_BUILD_STANDINS=OFF, JXQOS_BUILD_TOOLS=OFF) fails:"
        cat "$work/firmware.log"
        fail=1
    fi
fi
exit $fail

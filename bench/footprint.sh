#!/bin/sh
# SPDX-License-Identifier: MIT
# Stripped size and NEEDED entries of libjxqos.so.1 for x86-64 and armhf,
# with the candidate size flags one by one. Every variant is the full
# library build (all warnings as errors) and must pass the export and
# dependency check; the last row per target is the build as configured.
#
#   bench/footprint.sh SOURCE_DIR BUILD_BASE
#
# Prints one line per build:
#   size|<target>|<flags>|<stripped bytes>|<text>|<data>|<bss>|<NEEDED list>|ok or FAIL
set -eu
src=$1
base=$2
abi_check=$src/tests/abi/check_library.sh
map=$src/high/jxqos/jxqos.map

# name|compile flags|link flags; built with the library's own size flags off
variants='-Os (MinSizeRel)||
+ sections, --gc-sections|-ffunction-sections -fdata-sections|-Wl,--gc-sections
+ LTO|-flto=auto|-flto=auto
+ sections, --gc-sections, LTO|-ffunction-sections -fdata-sections -flto=auto|-Wl,--gc-sections -flto=auto'

armhf_args() {
    toolchain=$(ls "$src"/cmake/*arm*.cmake 2>/dev/null | head -n 1 || true)
    if [ -n "$toolchain" ]; then
        echo "-DCMAKE_TOOLCHAIN_FILE=$toolchain"
    else
        echo "-DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR=arm" \
             "-DCMAKE_C_COMPILER=arm-linux-gnueabihf-gcc -DCMAKE_CXX_COMPILER=arm-linux-gnueabihf-g++"
    fi
}

measure() { # target name dir
    lib=$3/high/jxqos/libjxqos.so.1
    case $1 in armhf) prefix=arm-linux-gnueabihf- ;; *) prefix= ;; esac
    "${prefix}strip" -o "$3/libjxqos.stripped" "$lib"
    stripped=$(stat -c %s "$3/libjxqos.stripped")
    sizes=$("${prefix}size" "$lib" | awk 'NR == 2 {printf "%d|%d|%d", $1, $2, $3}')
    needed=$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ',' | sed 's/,$//')
    if "$abi_check" "$lib" "$map" >/dev/null 2>&1; then abi=ok; else abi=FAIL; fi
    echo "size|$1|$2|$stripped|$sizes|$needed|$abi"
}

build() { # target dir size-flags(ON|OFF) cflags ldflags
    target=$1 dir=$2
    cross=""
    [ "$target" = armhf ] && cross=$(armhf_args)
    # shellcheck disable=SC2086
    cmake -S "$src" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel \
        -DJXQOS_BUILD_TESTS=OFF -DJXQOS_BUILD_BENCH=OFF -DJXQOS_SIZE_FLAGS=$3 \
        "-DCMAKE_C_FLAGS=$4" "-DCMAKE_CXX_FLAGS=$4" "-DCMAKE_SHARED_LINKER_FLAGS=$5" \
        $cross >"$dir.log" 2>&1 || { cat "$dir.log" >&2; exit 1; }
    cmake --build "$dir" --target jxqos >>"$dir.log" 2>&1 || { cat "$dir.log" >&2; exit 1; }
}

for target in x86-64 armhf; do
    n=0
    echo "$variants" | while IFS='|' read -r name cflags ldflags; do
        n=$((n + 1))
        dir=$base-size-$target-$n
        build "$target" "$dir" OFF "$cflags" "$ldflags"
        measure "$target" "$name" "$dir"
    done
    dir=$base-size-$target-configured
    build "$target" "$dir" ON "" ""
    measure "$target" "as configured" "$dir"
done

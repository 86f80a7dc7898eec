#!/bin/sh
# The shared library exports the nine functions of the version script and
# nothing else, and needs libc and the three platform libraries only.
set -eu
lib=$1
map=$2
fail=0

expected=$(sed -n 's/^ *\(jxqos_[a-z_]*\);$/\1/p' "$map" | sort)
# readelf reads any ELF, so this holds for cross builds too.
exported=$(readelf --dyn-syms -W "$lib" | awk '$1 ~ /^[0-9]+:$/ && $7 != "UND" && $5 != "LOCAL" && $8 != "" && $4 != "SECTION" {print $8}' | sed 's/@.*//' | sort -u)
if [ "$exported" != "$expected" ]; then
    echo "exports differ from $map:"
    printf 'expected:\n%s\nexported:\n%s\n' "$expected" "$exported"
    fail=1
fi

needed=$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort)
allowed=$(printf '%s\n' libc.so.6 libhulenv.so libjxconf.so libtzocsock.so | sort)
if [ "$needed" != "$allowed" ]; then
    printf 'NEEDED entries differ:\nexpected:\n%s\ngot:\n%s\n' "$allowed" "$needed"
    fail=1
fi

soname=$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
if [ "$soname" != "libjxqos.so.1" ]; then
    echo "SONAME is '$soname', not libjxqos.so.1"
    fail=1
fi

[ $fail -eq 0 ] && echo "exports, NEEDED and SONAME as expected"
exit $fail

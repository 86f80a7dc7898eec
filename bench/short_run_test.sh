#!/bin/sh
# SPDX-License-Identifier: MIT
# bench/run as on a fresh clone: its build directory and that directory's
# parent do not exist yet. One short round per figure; it must build, run all
# five benchmarks and print every table with a figure in every row. The goals
# are not checked: one round on a loaded machine says nothing about them.
# What does not depend on timing is: the kernel state after both ways of
# table 3, that the library allocates nothing on the heap (table 4), and that
# every footprint build passes the export check (table 5).
#
#   bench/short_run_test.sh WORK_DIR
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
work=$1
rm -rf "$work"
mkdir -p "$work"
out=$work/figures.md
if ! BENCH_ROUNDS=1 BENCH_ROUND_MS=${BENCH_ROUND_MS:-20} \
    JXQOS_BENCH_BUILD="$work/clone/build/bench" "$src/bench/run" >"$out" 2>"$work/stderr"; then
    cat "$work/stderr" "$out" >&2
    exit 1
fi

failures=0
expect_rows() { # count description extended-regex
    found=$(grep -cE "$3" "$out" || true)
    if [ "$found" -ne "$1" ]; then
        echo "expected $1 rows of $2, found $found" >&2
        failures=$((failures + 1))
    fi
}
n='[0-9]+(\.[0-9]+)?'
range="$n \\($n-$n\\)"
profile='(nss-prio-red|ppe-lan|ingress-split)'
expect_rows 1 "the floor goal" '^\| profile .*\| goal <= 1\.05 \|$'
expect_rows 3 "floor ratios" "^\\| $profile \\| [0-9]+ \\| $n us \\| $n us \\| $range \\| (met|missed by $n%) \\|\$"
expect_rows 2 "caller sizes" "^\\| (posix_spawnp|fork\\+execvp) .* \\| $n us \\| $n us \\| $range \\| "
expect_rows 2 "batch runs with the same kernel state" \
    "^\\| (tbf-prio|ingress-split) \\| [0-9]+ \\([0-9]+\\) \\| [0-9]+ / [0-9]+ \\| $n ms \\| $n ms \\| $range \\| same \\|\$"
expect_rows 3 "library work without a heap allocation" \
    "^\\| $profile \\| [0-9]+ \\| [0-9]+ \\| [0-9]+ \\| [0-9]+ \\| 0 \\| none \\| $n us \\|\$"
expect_rows 10 "footprint builds that pass the export check" \
    '^\| (x86-64|armhf) \| .* \| [0-9]+ \| [0-9]+ \| [0-9]+ \| [0-9]+ \| .* \| ok \|$'
if [ "$failures" -ne 0 ]; then
    cat "$out" >&2
    exit 1
fi
echo "bench/run: all five tables, in $work"

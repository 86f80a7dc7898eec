#!/bin/sh
# SPDX-License-Identifier: MIT
# Prints docs/shaping-map.md: for every platform table, what jxqos_setup
# writes for each line type and variant pair, as `jxqosctl plan matrix`
# reads it from the built library. Arguments: the built jxqosctl and, to
# check a copy instead of printing, the copy (docs/shaping-map.md).
# Regenerate the committed copy with
#   cmake --build --preset default --target shaping_map
set -eu
ctl=$1
if [ $# -ge 2 ]; then
    fresh=$(mktemp)
    trap 'rm -f "$fresh"' EXIT
    "$0" "$ctl" >"$fresh"
    if ! diff -u "$2" "$fresh"; then
        echo "$2 is stale (above: what the library's tables give now); regenerate it with"
        echo "  cmake --build --preset default --target shaping_map"
        exit 1
    fi
    echo "$2 matches the library's tables"
    exit 0
fi
platforms="generic airoha brcm dakota grx isisc nss ppe rev_a rev_b rev_c"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Each matrix runs 192 setups in fresh processes: the platforms in parallel.
for platform in $platforms; do
    ( "$ctl" plan matrix --platform "$platform" >"$work/$platform" 2>"$work/$platform.err";
      echo $? >"$work/$platform.rc" ) &
done
wait
for platform in $platforms; do
    if [ "$(cat "$work/$platform.rc")" != 0 ]; then
        echo "jxqosctl plan matrix --platform $platform failed:" >&2
        cat "$work/$platform.err" >&2
        exit 1
    fi
done

cat <<'HEAD'
# Shaping map: what each line type and variant builds, per platform

Generated from the library's own tables by `docs/shaping-map.sh` (which runs
`jxqosctl plan matrix` once per platform table); CI fails when this copy is
stale. Regenerate it after changing a table with
`cmake --build --preset default --target shaping_map`.

Each row is one `jxqos_setup(line, egress variant, ingress variant, ...)` with
the egress device `eth0`, the hardware device `hw0` and the ingress device
`ifb0`, and lists the scripts it writes and runs, in order, as
`device:kind[first qdisc]`: the script `/var/tc-<device>.<kind>` for
`setup` (the shaping tree, with the kind of its first qdisc) and
`/var/tc-<device>-<kind>.setup` for the filter scripts run after it
(`tafilter`, `guestfilter`, `ppelanfilter`, `qcadscpfilter`). `hw0` stands
for the accelerator's device; where a platform has no hardware shaper the
hardware calls write nothing. Combinations not listed write nothing; a row
marked `!` is one whose export failed or logged. The queue lists hold the
matrix's one queue each.

The revision tables (`rev_a`, `rev_b`, `rev_c`) are chosen by the hardware
revision (`JXQOS_REV_A`, `JXQOS_REV_B`, `JXQOS_REV_C`, shown here with their
development defaults); the engine tables by the first capability probe that
answers, in the order airoha, brcm, dakota, grx, isisc, nss, ppe; `generic`
when none does.
HEAD
for platform in $platforms; do
    printf '\n## %s\n\n```\n' "$platform"
    cat "$work/$platform"
    printf '```\n'
done

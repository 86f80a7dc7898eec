#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs the example caller as its comment and jxqos(3) say for a stock kernel,
# on the machine's real tc: in a network namespace of its own (a veth device
# eth1) with a tmpfs on /var, with the command line the comment gives (the
# dakota table's line type 2 with the hardware device alone: a token bucket,
# a kind every stock kernel has), which the manual page must give too. Every
# call must return 0 and the
# library may log nothing: a line tc refused would be a record on stderr
# (tc's own words there are its answer to the flush's deletion of hooks the
# device never had, which the library counts as done).
#
#   run_example_caller.sh CALLER [CALLER_C JXQOS_3]
#   (by default the sources' docs/examples/caller.c and docs/jxqos.3)
set -eu
caller=$1
docs=$(cd "$(dirname "$0")/../../docs" && pwd)
source=${2:-$docs/examples/caller.c}
manual=${3:-$docs/jxqos.3}
# The stock-kernel run, as the comment gives it: "VAR=value ./caller ARGS".
documented=$(sed -n 's|^ \*   \(JXCONF_QOS_ENGINE=[a-z]* \./caller .*\)$|\1|p' "$source")
if [ -z "$documented" ]; then
    echo "$source gives no stock-kernel run (JXCONF_QOS_ENGINE=... ./caller ...)"
    exit 1
fi
if ! sed 's/\\-/-/g' "$manual" | grep -qxF "$documented"; then
    echo "$manual does not give the run of $source's comment: $documented"
    exit 1
fi
engine=${documented%% *}
engine=${engine#JXCONF_QOS_ENGINE=}
args=${documented#* ./caller }
want='jxqos_wanqueues_add returned 0
jxqos_wanqueues_add returned 0
jxqos_setup returned 0
jxqos_change returned 0
jxqos_flush returned 0
the WAN queues appear below tc major 16'
err=$(mktemp)
trap 'rm -f "$err"' EXIT
# shellcheck disable=SC2016,SC2086
out=$(PATH=/usr/sbin:/usr/bin:/sbin:/bin JXCONF_QOS_ENGINE=$engine unshare --net --mount -- sh -c '
    set -e
    mount -t tmpfs -o mode=0755 tmpfs /var
    ip link add eth1 type veth peer name eth1-peer
    ip link set eth1 up
    caller=$1
    shift
    "$caller" "$@"' sh "$caller" $args 2>"$err") || {
    echo "the example caller failed:"
    printf '%s\n' "$out"
    cat "$err"
    exit 1
}
if [ "$out" != "$want" ] || grep -q '^jxqos_[a-z_]*: ' "$err"; then
    echo "the example caller printed:"
    printf '%s\n' "$out"
    echo "and logged:"
    cat "$err"
    exit 1
fi
echo "the example caller, run as documented ($documented), set up, changed and flushed with nothing logged"

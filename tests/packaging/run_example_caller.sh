#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs the example caller as its comment says, on the machine's real tc: in a
# network namespace of its own (a veth device eth1) with a tmpfs on /var,
# on the dakota table's line type 2 with the hardware device alone (a token
# bucket, a kind every stock kernel has). Every call must return 0 and the
# library may log nothing: a line tc refused would be a record on stderr
# (tc's own words there are its answer to the flush's deletion of hooks the
# device never had, which the library counts as done).
#
#   run_example_caller.sh CALLER
set -eu
caller=$1
want='jxqos_wanqueues_add returned 0
jxqos_wanqueues_add returned 0
jxqos_setup returned 0
jxqos_change returned 0
jxqos_flush returned 0
the WAN queues appear below tc major 16'
err=$(mktemp)
trap 'rm -f "$err"' EXIT
# shellcheck disable=SC2016
out=$(PATH=/usr/sbin:/usr/bin:/sbin:/bin JXCONF_QOS_ENGINE=dakota unshare --net --mount -- sh -c '
    set -e
    mount -t tmpfs -o mode=0755 tmpfs /var
    ip link add eth1 type veth peer name eth1-peer
    ip link set eth1 up
    "$1" 2 - eth1 20000' sh "$caller" 2>"$err") || {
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
echo "the example caller set up, changed and flushed eth1 with nothing logged"

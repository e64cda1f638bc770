#!/usr/bin/env bash
# On the host's own network, with the default settings, nvupdate must not
# start (its discovery would ping the real LAN): status 2 and a message.
#   refuses-host-network.sh <nvupdate> <source root>
set -u
program=$1 root=$2
if bash "$root/sim/lab/lab.sh" check-inside; then
    echo "refuses-host-network: this test runs in a namespace of its own; skipping" >&2
    exit 77
fi
work=$(mktemp -d /tmp/nv_refuse_XXXXXX)
trap 'rm -rf "$work"' EXIT
out=$(NVUPDATE_CONFIG="$work/nvupdate.ini" DISPLAY= timeout 20 "$program" 2>&1)
status=$?
echo "$out"
[ "$status" -eq 2 ] || { echo "expected status 2, got $status" >&2; exit 1; }
echo "$out" | grep -q "must run inside the lab network" || { echo "no explanation printed" >&2; exit 1; }

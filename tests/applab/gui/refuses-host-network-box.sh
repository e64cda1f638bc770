#!/usr/bin/env bash
# On the host's own network nvupdate refuses to start; someone who started it
# from a desktop reads why in a message box. On a private X display (nothing
# is sent: the program stops before any socket), a checker finds the box,
# reads its text, saves a screenshot of it and presses OK; the program must
# then end with status 2.
#   refuses-host-network-box.sh <nvupdate> <source root> <output folder>
set -u
program=$1 root=$2 out=$3
if bash "$root/sim/lab/lab.sh" check-inside; then
    echo "refuses-host-network-box: this test runs in a namespace of its own; skipping" >&2
    exit 77
fi
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || { echo "refuses-host-network-box: no pyatspi; skipping" >&2; exit 77; }
work=$(mktemp -d /tmp/nv_refuse_XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
export NVUPDATE_CONFIG="$work/nvupdate.ini"
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$root/tests/applab/gui/lsan.supp"
bash "$root/tests/gui-support/run-gui.sh" bash "$root/tests/gui-support/box-then-exit.sh" "$root" \
    "$out/refuses-host-network.png" "must run inside the lab network" -- "$program"

#!/usr/bin/env bash
# The command line of the Windows program under Wine: its arguments arrive
# as UTF-8 whatever the code page, bad ones end with status 2 and the usage,
# and --list on the host's own network is refused through the settings file
# (Windows has no lab namespace to tell, so only Network/AllowHostNetwork
# lets it out; nothing is sent in any case here).
#   command-line.sh <wine-exec.sh> <nvupdate.exe>
set -u
wine=$1 program=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# run <expected status> <stdout file> <stderr file> <args...>
run() {
    local expected=$1 out=$2 err=$3
    shift 3
    timeout 60 "$wine" "$program" "$@" >"$out" 2>"$err"
    local status=$?
    if [ "$status" != "$expected" ]; then
        echo "command-line: nvupdate.exe $* ended with $status, expected $expected; it wrote:" >&2
        cat "$out" "$err" >&2
        failures=$((failures + 1))
        return 1
    fi
}
# expect <file> <text>: the file holds the text (fixed string).
expect() {
    grep -qF -- "$2" "$1" || {
        echo "command-line: no \"$2\" in $(basename "$1"):" >&2
        cat "$1" >&2
        failures=$((failures + 1))
    }
}

run 0 "$work/help.out" "$work/help.err" --help && expect "$work/help.out" "usage: nvupdate [--release DIR]"

run 2 "$work/bad.out" "$work/bad.err" --list Zürich &&
    { expect "$work/bad.err" 'nvupdate: unknown argument "Zürich"'; expect "$work/bad.err" "usage: nvupdate"; }

run 2 "$work/password.out" "$work/password.err" --update ALPHA --password s3cret &&
    expect "$work/password.err" "a password is never given as an argument"

# A settings file that does not exist: the defaults, so the network stays
# shut, and the refusal names the file to change.
settings='Z:\nonexistent\nvupdate settings\nvupdate.ini'
NVUPDATE_CONFIG=$settings run 2 "$work/list.out" "$work/list.err" --list --seconds 1 &&
    expect "$work/list.err" "set Network/AllowHostNetwork=1 in $settings"

[ "$failures" = 0 ] || exit 1
echo "command-line: help, bad arguments and the host-network refusal as expected"

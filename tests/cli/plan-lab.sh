#!/usr/bin/env bash
# --plan in the lab: the program runs in the pc namespace against a simulated
# NC8 on s1 that logs every record it receives.
#   1. A preview of the old system ends with 10 and lists files to send; the
#      system received nothing but the login, the version question and file
#      questions (a whitelist of codes that change nothing).
#   2. The update that follows sends exactly the files the preview listed,
#      in the same order (its "Changes Detected" lines).
#   3. A preview of the now current system ends with 0 and sends nothing.
#   4. A wrong password ends with 5, as for --update.
#
#   plan-lab.sh <nvupdate> <nvsim> <nvrelease> <source root>
#
# Exit status 77 (skipped) without root or iproute2.
set -u
program=$1 nvsim=$2 nvrelease=$3 root=$4
lab_sh=$root/sim/lab/lab.sh

. "$root/tests/applab/gui/lab-systems.sh"
lab_begin plan-lab

fail() { echo "plan-lab: $*" >&2; status=1; }
status=0

release=$("$nvrelease" "$work/release" --seed 26 --scale small | sed -n 's/^ROOT=//p')
[ -d "$release" ] || { echo "plan-lab: nvrelease wrote no release tree" >&2; exit 1; }
eval "$(NV_LAB_OWNER=$$ bash "$lab_sh" up "$lab" --systems 1)" || { echo "plan-lab: lab did not come up" >&2; exit 1; }

export NVSIM_PASSWORD=plan-secret
alpha=$work/alpha
lab_old_image "$alpha" "Hard Disk2"
lab_start_sim s1 --name ALPHA --type 6 --subtype 8 --root "$alpha" --reboot-ms 300 --log "$work/alpha.records" \
    --exit-after-ms 300000
lab_wait_ready s1 || exit 1
port1=$(lab_gateway_port s1)

printf '%s\n' "$NVSIM_PASSWORD" >"$work/password"
printf 'wrong\n' >"$work/wrong"
mkdir -p "$work/reports"
printf '[Reports]\nFolder=%s\n' "$work/reports" >"$work/nvupdate.ini"

cli() {
    local name=$1
    shift
    bash "$lab_sh" exec "$lab" pc env NVUPDATE_CONFIG="$work/nvupdate.ini" DISPLAY= WAYLAND_DISPLAY= \
        timeout 200 "$program" "$@" >"$work/$name.out" 2>"$work/$name.err" </dev/null
    echo $? >"$work/$name.rc"
    echo "--- nvupdate $* -> $(cat "$work/$name.rc")"
    cat "$work/$name.err"
}
rc() { cat "$work/$1.rc"; }

# only_questions <records file>: every code received is one that changes nothing.
only_questions() {
    local bad
    bad=$(awk '$1 != 14 && $1 != 27 && $1 != 16 && $1 != 8120 && $1 != 14030 && $1 != 14042 { print $1 }' "$1" | sort -u)
    [ -s "$1" ] || { fail "the system received nothing at all"; return; }
    [ -z "$bad" ] || fail "a preview sent codes outside the read-only set: $bad"
}
# planned <out>: the names a preview lists as sent, in order.
planned() { sed -n 's/^ *[0-9]*\. \(.*\): \(changed\|new\|sent\), .*/\1/p' "$1"; }
# sent <out>: the names an update found different, in order.
sent() { sed -n 's/^Checking File: \(.*\)  Changes Detected $/\1/p' "$1"; }

# 1. The old system.
cli plan1 --plan ALPHA --password-file "$work/password" --release "$release"
cat "$work/plan1.out"
[ "$(rc plan1)" = 10 ] || fail "a preview of an old system ended with $(rc plan1)"
grep -q '^Files to send: [1-9]' "$work/plan1.out" || fail "the preview lists nothing to send"
grep -qF '\Hard Disk2\NK.BIN: changed, ' "$work/plan1.out" || fail "the old image is not listed as changed"
grep -q '^Estimated time: about [0-9]* s' "$work/plan1.out" || fail "no estimate"
only_questions "$work/alpha.records"
[ -z "$(ls "$work/reports")" ] || fail "a preview left a report: $(ls "$work/reports")"
[ -d "$alpha/FONTS" ] && fail "the preview made a folder on the system"

# 2. The update sends what the preview listed.
cli update --update ALPHA --password-file "$work/password" --release "$release" --yes
[ "$(rc update)" = 0 ] || fail "the update after the preview ended with $(rc update)"
planned "$work/plan1.out" >"$work/planned.txt"
sent "$work/update.out" >"$work/sent.txt"
[ -s "$work/planned.txt" ] || fail "no file names in the preview"
diff "$work/planned.txt" "$work/sent.txt" >/dev/null ||
    { fail "the update sent other files than the preview listed:"; diff "$work/planned.txt" "$work/sent.txt" | head -20; }

# 3. Up to date.
: >"$work/alpha.records"
cli plan2 --plan "$S1_ADDR:$port1" --password-file "$work/password" --release "$release"
tail -5 "$work/plan2.out"
[ "$(rc plan2)" = 0 ] || fail "a preview of a current system ended with $(rc plan2)"
grep -q '^Files to send: 0 of [1-9][0-9]*, 0 bytes$' "$work/plan2.out" || fail "a current system has files to send"
[ -z "$(planned "$work/plan2.out")" ] || fail "a current system lists files: $(planned "$work/plan2.out" | head -3)"
only_questions "$work/alpha.records"

# 4. A wrong password.
cli wrong --plan ALPHA --password-file "$work/wrong" --release "$release"
[ "$(rc wrong)" = 5 ] || fail "a preview with a wrong password ended with $(rc wrong)"
grep -qxF "ERROR: Cannot Create Connection to System" "$work/wrong.out" || fail "no connection line for a wrong password"
exit $status

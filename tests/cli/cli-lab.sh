#!/usr/bin/env bash
# The command line in the lab, no display anywhere: the program runs in the
# lab's pc namespace against simulated systems on s1 and s2.
#   1. --list finds the systems, one tab-separated line each; a release
#      folder that does not exist ends with 2.
#   2. --update without --yes sends the system nothing (its record log stays
#      empty) and ends with 3, also with the password typed at a terminal
#      (asked, not echoed); an empty password ends with 2, nothing sent.
#      With an empty release folder the system hears
#      nothing after the version question, and the run ends with 2.
#   3. --update of ALPHA (type 6) ends with 0; the lines it printed are the
#      update log of its report, which ends with the success line; the files
#      ALPHA received equal the release.
#   4. A wrong password ends with 5 and the connection line.
#   5. A version the program refuses ends with 6 and the refusal text.
#   6. --update --internet reaches a system through the discovery service and
#      the relay, printing the connecting lines, and updates it.
#   7. Three targets in one call (the password from standard input): a name
#      no system has, then ALPHA and BRAVO. Both are updated, the summary
#      lists all three, and the run ends with the not-found target's 4;
#      every run but the unconfirmed one left a report.
#   8. An impostor on s4 that calls itself by ALPHA's address is not chosen
#      for that address, and receives nothing.
#   9. Ctrl-C (SIGINT) while ECHO (s5, a slow writer) takes a file: the
#      update ends as Cancel ends it, with the summary, a "cancelled" report
#      and 1; ECHO's next update succeeds.
#  10. Output piped into head -n 3: the update goes on to its end (0) and
#      writes its report.
#
#   cli-lab.sh <nvupdate> <nvsim> <nvrelease> <source root>
#
# Exit status 77 (skipped) without root or iproute2.
set -u
program=$1 nvsim=$2 nvrelease=$3 root=$4
lab_sh=$root/sim/lab/lab.sh

. "$root/tests/applab/gui/lab-systems.sh"
lab_begin cli-lab

fail() { echo "cli-lab: $*" >&2; status=1; }
status=0

release=$("$nvrelease" "$work/release" --seed 21 --scale small | sed -n 's/^ROOT=//p')
[ -d "$release" ] || { echo "cli-lab: nvrelease wrote no release tree" >&2; exit 1; }
eval "$(NV_LAB_OWNER=$$ bash "$lab_sh" up "$lab" --systems 5 --internet)" || { echo "cli-lab: lab did not come up" >&2; exit 1; }

export NVSIM_PASSWORD=cli-secret
alpha=$work/alpha
lab_old_image "$alpha" "Hard Disk2"
lab_start_sim s1 --name ALPHA --type 6 --subtype 8 --root "$alpha" --reboot-ms 500 --log "$work/alpha.records" \
    --exit-after-ms 400000
lab_start_sim s2 --name BRAVO --type 6 --subtype 8 --root "$work/bravo" --reboot-ms 500 --exit-after-ms 400000
lab_start_sim s3 --name CHARLIE --type 6 --subtype 8 --root "$work/charlie" --version-text 3.0.0.0 \
    --exit-after-ms 400000
# HIDDEN is reached only over the Internet: the discovery service sends the
# program through the relay to hid, which the pc has no route to.
lab_start_sim hid --name HIDDEN --type 6 --subtype 8 --root "$work/hidden" --reboot-ms 500 --discovery-ports none \
    --exit-after-ms 400000
# IMPOSTOR answers discovery under ALPHA's address as its name.
lab_start_sim s4 --name "$S1_ADDR" --type 6 --subtype 8 --root "$work/impostor" --log "$work/impostor.records" \
    --exit-after-ms 400000
# ECHO stores what it receives slowly, so an update is still sending when
# Ctrl-C comes.
lab_start_sim s5 --name ECHO --type 6 --subtype 8 --root "$work/echo" --reboot-ms 500 --log "$work/echo.records" \
    --write-kib-per-s 256 --exit-after-ms 400000
lab_wait_ready s1 s2 s3 s4 s5 hid || exit 1
hidport=$(lab_gateway_port hid)
lab_start_services disc --address-port none --relay-port none --exit-after-ms 400000 \
    --system "VILLA HILL,public=$HID_ADDR:$hidport,relay=1,open=0"
lab_start_services svc --discovery-port none --exit-after-ms 400000 --system "VILLA HILL,gateway=$HID_ADDR:$hidport"
lab_wait_ready disc svc || exit 1
port1=$(lab_gateway_port s1)
port2=$(lab_gateway_port s2)

printf '%s\n' "$NVSIM_PASSWORD" >"$work/password"
printf 'wrong\n' >"$work/wrong"
mkdir -p "$work/reports"
printf '[Reports]\nFolder=%s\n' "$work/reports" >"$work/nvupdate.ini"

# cli <name> <arguments...>: the program in pc, stdout to <name>.out, the
# exit code to <name>.rc; standard input is not a terminal.
cli() {
    local name=$1
    shift
    bash "$lab_sh" exec "$lab" pc env NVUPDATE_CONFIG="$work/nvupdate.ini" DISPLAY= WAYLAND_DISPLAY= \
        timeout 300 "$program" "$@" >"$work/$name.out" 2>"$work/$name.err" </dev/null
    echo $? >"$work/$name.rc"
    echo "--- nvupdate $* -> $(cat "$work/$name.rc")"
    cat "$work/$name.out" "$work/$name.err"
}
rc() { cat "$work/$1.rc"; }

# 1. The list.
cli list --list --seconds 3
[ "$(rc list)" = 0 ] || fail "--list ended with $(rc list)"
grep -qxF "ALPHA ($S1_ADDR:$port1)	NC8 (WinCE X86C)" "$work/list.out" || fail "--list did not show ALPHA"
grep -qxF "BRAVO ($S2_ADDR:$port2)	NC8 (WinCE X86C)" "$work/list.out" || fail "--list did not show BRAVO"

# A release folder that does not exist: a line and 2, nothing else done.
cli norelease --update ALPHA --password-file "$work/password" --release "$work/no-such-folder" --yes
[ "$(rc norelease)" = 2 ] || fail "a missing release folder ended with $(rc norelease)"
grep -qF "no-such-folder" "$work/norelease.err" || fail "no line names the missing release folder"

# 2. Not confirmed: nothing reaches ALPHA.
cli unconfirmed --update ALPHA --password-file "$work/password" --release "$release"
[ "$(rc unconfirmed)" = 3 ] || fail "--update without --yes ended with $(rc unconfirmed)"
[ ! -s "$work/alpha.records" ] || fail "--update without --yes sent ALPHA records: $(head -3 "$work/alpha.records")"

# From a terminal the password is asked on standard error, not echoed, and
# Enter ends it; unconfirmed, nothing is sent.
bash "$lab_sh" exec "$lab" pc env NVUPDATE_CONFIG="$work/nvupdate.ini" DISPLAY= WAYLAND_DISPLAY= \
    /usr/bin/python3 "$root/tests/cli/password-prompt.py" "$NVSIM_PASSWORD" "$program" --update "$S1_ADDR" \
    --password-file - --release "$release" >"$work/prompt.out" 2>&1
echo $? >"$work/prompt.rc"
echo "--- a password typed at a terminal -> $(rc prompt)"
cat "$work/prompt.out"
[ "$(rc prompt)" = 3 ] || fail "a password typed at a terminal ended with $(rc prompt)"

# An empty password is refused before anything is sent.
printf '\r\n' >"$work/empty"
cli empty --update "$S1_ADDR" --password-file "$work/empty" --release "$release" --yes
[ "$(rc empty)" = 2 ] || fail "an empty password ended with $(rc empty)"
[ ! -s "$work/alpha.records" ] || fail "ALPHA received records before its update: $(head -3 "$work/alpha.records")"

# An empty release folder: ALPHA is logged into and asked its version, and
# hears nothing more (its record log ends with the version question); one
# line names the folder and --release; 2.
mkdir -p "$work/empty-release"
cli emptyrelease --update ALPHA --password-file "$work/password" --release "$work/empty-release" --yes
[ "$(rc emptyrelease)" = 2 ] || fail "an empty release folder ended with $(rc emptyrelease)"
[ "$(grep -c . "$work/emptyrelease.err")" = 1 ] || fail "an empty release folder did not cost exactly one line"
grep -qF "$work/empty-release" "$work/emptyrelease.err" && grep -qF -- "--release" "$work/emptyrelease.err" ||
    fail "the line does not name the folder and --release"
grep -q "^8120 " "$work/alpha.records" || fail "ALPHA was never asked its version"
[ "$(tail -1 "$work/alpha.records" | cut -d' ' -f1)" = 8120 ] ||
    fail "ALPHA received records after the version question: $(sed -n '/^8120 /,$p' "$work/alpha.records" | head -5)"
grep -qP "^ALPHA\tALPHA \($S1_ADDR:$port1\)\t2\tno release\t-$" "$work/emptyrelease.out" ||
    fail "the summary has no 'no release' row"

# 3. The update.
cli update --update ALPHA --password-file "$work/password" --release "$release" --yes
[ "$(rc update)" = 0 ] || fail "--update ALPHA ended with $(rc update)"
report=$(sed -n 's/^Report: //p' "$work/update.out")
if [ -f "$report" ]; then
    grep -qxF "System: ALPHA" "$report" || fail "the report names no system"
    grep -qxF "Reached: $S1_ADDR:$port1" "$report" || fail "the report has no address"
    grep -q "^Result: System Upgrade to .* successful$" "$report" || fail "the report's result is no success"
    grep -q "$NVSIM_PASSWORD" "$report" && fail "the report holds the password"
    # The log in the report (after the blank line) is what the command printed.
    sed '1,/^$/d' "$report" >"$work/report.log"
    sed -n '/^Starting Update Procedure$/,/^Report: /p' "$work/update.out" | sed '$d' >"$work/printed.log"
    diff "$work/report.log" "$work/printed.log" >/dev/null || { fail "printed lines differ from the report's log:"; diff "$work/report.log" "$work/printed.log" | head -20; }
    head -1 "$work/report.log" | grep -qxF "Starting Update Procedure" || fail "the log does not begin with the first line"
    tail -1 "$work/report.log" | grep -q "^System Upgrade to .* successful$" || fail "the log does not end with the success line"
else
    fail "no report file: '$report'"
fi
/usr/bin/python3 "$root/tests/applab/gui/compare_received.py" "$release" "$alpha" || fail "ALPHA's files differ from the release"

# 4. A wrong password.
cli password --update "$S1_ADDR" --password-file "$work/wrong" --release "$release" --yes
[ "$(rc password)" = 5 ] || fail "a wrong password ended with $(rc password)"
grep -qxF "ERROR: Cannot Create Connection to System" "$work/password.out" || fail "no connection line for a wrong password"

# 5. A refused version: CHARLIE's gateway is older than the oldest the
# release can update.
cli version --update CHARLIE --password-file "$work/password" --release "$release" --yes
[ "$(rc version)" = 6 ] || fail "a refused version ended with $(rc version)"
grep -q "3.0.0.0" "$work/version.out" || fail "no refusal text naming the version"
grep -q "^Result: .*3.0.0.0" "$work/reports/"*_CHARLIE.txt || fail "no report of the refusal"

# 6. Over the Internet: the connecting lines, then the update.
cli internet --update "VILLA HILL" --internet --password-file "$work/password" --release "$release" --yes
[ "$(rc internet)" = 0 ] || fail "--update --internet ended with $(rc internet)"
grep -q "^Discovery Service: " "$work/internet.out" || fail "no connecting line was printed"
grep -q "^System Upgrade to .* successful$" "$work/internet.out" || fail "no success line over the Internet"
grep -q "^Reached: Internet, as \"VILLA HILL\" through the discovery service$" "$work/reports/"*_VILLA\ HILL.txt ||
    fail "the report does not say how HIDDEN was reached"
/usr/bin/python3 "$root/tests/applab/gui/compare_received.py" "$release" "$work/hidden" || fail "HIDDEN's files differ from the release"

# 7. Several targets in one call, the password from standard input: a
# target that is not found first does not stop the others, and its code is
# the run's.
bash "$lab_sh" exec "$lab" pc env NVUPDATE_CONFIG="$work/nvupdate.ini" DISPLAY= \
    timeout 300 "$program" --update NOSUCH --update ALPHA --update "$S2_ADDR:$port2" --seconds 3 \
    --password-file - --release "$release" --yes <"$work/password" >"$work/two.out" 2>"$work/two.err"
echo $? >"$work/two.rc"
echo "--- three targets -> $(rc two)"
sed -n '/^TARGET\tSYSTEM/,$p' "$work/two.out"
cat "$work/two.err"
[ "$(rc two)" = 4 ] || fail "a missing target followed by two updates ended with $(rc two)"
grep -qP "^NOSUCH\t[^\t]*\t4\t" "$work/two.out" || fail "the summary has no NOSUCH row with 4"
grep -qP "^ALPHA\\tALPHA \\($S1_ADDR:$port1\\)\\t0\\tsucceeded\\t/" "$work/two.out" || fail "the summary has no ALPHA row"
grep -qP "^$S2_ADDR:$port2\\tBRAVO \\($S2_ADDR:$port2\\)\\t0\\tsucceeded\\t/" "$work/two.out" || fail "the summary has no BRAVO row"
[ "$(ls "$work/reports" | wc -l)" = 6 ] || fail "not every run left its report: $(ls "$work/reports")"

# 8. The impostor: the address names ALPHA's row, never a row that only
# calls itself so.
cli impostor --update "$S1_ADDR" --password-file "$work/password" --release "$release"
[ "$(rc impostor)" = 3 ] || fail "the address target with an impostor ended with $(rc impostor)"
grep -qP "^$S1_ADDR\tALPHA \($S1_ADDR:$port1\)\t3\t" "$work/impostor.out" || fail "the address target did not choose ALPHA"
[ ! -s "$work/impostor.records" ] || fail "the impostor received records: $(head -3 "$work/impostor.records")"

# 9. Ctrl-C during a transfer.
port5=$(lab_gateway_port s5)
bash "$lab_sh" exec "$lab" pc env NVUPDATE_CONFIG="$work/nvupdate.ini" DISPLAY= WAYLAND_DISPLAY= \
    "$program" --update "$S5_ADDR" --password-file "$work/password" --release "$release" --yes \
    >"$work/cancel.out" 2>"$work/cancel.err" </dev/null &
cancel_pid=$!
for _ in $(seq 600); do grep -q '^14000 ' "$work/echo.records" 2>/dev/null && break; sleep 0.1; done
grep -q '^14000 ' "$work/echo.records" || fail "no transfer to ECHO began"
kill -INT "$cancel_pid"
# A bound on the wait: the program is killed after 120 s. The watchdog
# takes its sleep with it when it is ended, and holds no output open.
(
    trap 'kill "$nap" 2>/dev/null; exit 0' TERM
    sleep 120 &
    nap=$!
    wait "$nap"
    kill -KILL "$cancel_pid" 2>/dev/null
) >/dev/null 2>&1 </dev/null &
watchdog=$!
wait "$cancel_pid"
echo $? >"$work/cancel.rc"
kill "$watchdog" 2>/dev/null
echo "--- Ctrl-C during a transfer -> $(rc cancel)"
cat "$work/cancel.out" "$work/cancel.err"
[ "$(rc cancel)" = 1 ] || fail "Ctrl-C ended the update with $(rc cancel)"
grep -qP "^$S5_ADDR\tECHO \($S5_ADDR:$port5\)\t1\tcancelled\t/" "$work/cancel.out" || fail "the summary has no cancelled ECHO row"
cancel_report=$(sed -n 's/^Report: //p' "$work/cancel.out")
[ -f "$cancel_report" ] && grep -qxF "Result: Cancelled before the update ended" "$cancel_report" ||
    fail "no cancelled report: '$cancel_report'"
cli again --update "$S5_ADDR" --password-file "$work/password" --release "$release" --yes
[ "$(rc again)" = 0 ] || fail "ECHO's update after Ctrl-C ended with $(rc again)"
/usr/bin/python3 "$root/tests/applab/gui/compare_received.py" "$release" "$work/echo" || fail "ECHO's files differ from the release"

# 10. A closed output: the update still ends well and leaves its report.
reports_before=$(ls "$work/reports" | wc -l)
bash "$lab_sh" exec "$lab" pc env NVUPDATE_CONFIG="$work/nvupdate.ini" DISPLAY= WAYLAND_DISPLAY= \
    timeout 300 "$program" --update "$S2_ADDR:$port2" --password-file "$work/password" --release "$release" --yes \
    2>"$work/head.err" </dev/null | head -n 3 >"$work/head.out"
head_rc=${PIPESTATUS[0]}
echo "--- update | head -n 3 -> $head_rc"
cat "$work/head.out" "$work/head.err"
[ "$head_rc" = 0 ] || fail "the update into a closed pipe ended with $head_rc"
[ "$(wc -l <"$work/head.out")" = 3 ] || fail "head did not get its three lines"
[ "$(ls "$work/reports" | wc -l)" = $((reports_before + 1)) ] || fail "the update into a closed pipe left no report"
grep -q "^Result: System Upgrade to .* successful$" "$(ls -t "$work/reports/"*_BRAVO*.txt | head -1)" ||
    fail "the update into a closed pipe did not succeed by its report"
exit $status

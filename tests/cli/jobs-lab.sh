#!/usr/bin/env bash
# --jobs in the lab: several systems updated side by side, each by a process
# of its own, from one release folder.
#   1. ALPHA, BRAVO and CHARLIE with --jobs 3: exit 0, each ends with the
#      success line (printed with its target in front), three reports whose
#      times overlap, every system's files equal the release, and no line
#      says a release file could not be opened.
#   2. ALPHA with DELTA, whose gateway never answers a folder check: DELTA
#      fails, ALPHA still succeeds, the exit code is 1 and the summary shows
#      both.
#   3. Ctrl-C (SIGINT to the program) while two updates run: each child gets
#      one stop request, the program prints the summary and ends with 1, and
#      none of its children is left running.
#
#   jobs-lab.sh <nvupdate> <nvsim> <nvrelease> <source root>
#
# Exit status 77 (skipped) without root or iproute2.
set -u
program=$1 nvsim=$2 nvrelease=$3 root=$4
lab_sh=$root/sim/lab/lab.sh

. "$root/tests/applab/gui/lab-systems.sh"
lab_begin jobs-lab

fail() { echo "jobs-lab: $*" >&2; status=1; }
status=0

release=$("$nvrelease" "$work/release" --seed 27 --scale small | sed -n 's/^ROOT=//p')
[ -d "$release" ] || { echo "jobs-lab: nvrelease wrote no release tree" >&2; exit 1; }
eval "$(NV_LAB_OWNER=$$ bash "$lab_sh" up "$lab" --systems 4)" || { echo "jobs-lab: lab did not come up" >&2; exit 1; }

export NVSIM_PASSWORD=jobs-secret
n=0
for name in ALPHA BRAVO CHARLIE DELTA; do
    n=$((n + 1))
    lab_old_image "$work/$name" "Hard Disk2"
    extra=()
    [ "$name" = DELTA ] && extra=(--never 14028)
    lab_start_sim "s$n" --name "$name" --type 6 --subtype 8 --root "$work/$name" --reboot-ms 300 \
        --exit-after-ms 400000 "${extra[@]}"
done
lab_wait_ready s1 s2 s3 s4 || exit 1

printf '%s\n' "$NVSIM_PASSWORD" >"$work/password"
mkdir -p "$work/reports"
printf '[Reports]\nFolder=%s\n' "$work/reports" >"$work/nvupdate.ini"

cli() {
    local name=$1
    shift
    bash "$lab_sh" exec "$lab" pc env NVUPDATE_CONFIG="$work/nvupdate.ini" XDG_STATE_HOME="$work/state" DISPLAY= \
        timeout 300 "$program" "$@" --password-file "$work/password" --release "$release" --yes \
        >"$work/$name.out" 2>"$work/$name.err" </dev/null
    echo $? >"$work/$name.rc"
    echo "--- nvupdate $* -> $(cat "$work/$name.rc")"
    sed -n '/^TARGET\tSYSTEM/,$p' "$work/$name.out"
    cat "$work/$name.err"
}
rc() { cat "$work/$1.rc"; }
# row <out> <target> <exit> <result>: the summary has that row.
row() { grep -qP "^$2\\t[^\\t]*\\t$3\\t$4\\t" "$work/$1.out" || fail "$1: no summary row '$2 $3 $4'"; }
# seconds <report> <field>: the report's Started or Ended time in seconds.
seconds() { date -d "$(sed -n "s/^$2: //p" "$1")" +%s; }

# 1. Three side by side.
cli three --update ALPHA --update BRAVO --update CHARLIE --jobs 3
[ "$(rc three)" = 0 ] || fail "three side by side ended with $(rc three)"
for name in ALPHA BRAVO CHARLIE; do
    grep -q "^\\[$name\\] System Upgrade to .* successful$" "$work/three.out" || fail "no success line for $name"
    row three "$name" 0 succeeded
    /usr/bin/python3 "$root/tests/applab/gui/compare_received.py" "$release" "$work/$name" ||
        fail "$name's files differ from the release"
done
grep -q "Cannot Open File" "$work/three.out" && fail "a release file could not be opened"
reports=("$work/reports"/*.txt)
[ "${#reports[@]}" = 3 ] || fail "not three reports: ${reports[*]}"
latest_start=0 earliest_end=99999999999
for r in "${reports[@]}"; do
    s=$(seconds "$r" Started) e=$(seconds "$r" Ended)
    [ "$s" -gt "$latest_start" ] && latest_start=$s
    [ "$e" -lt "$earliest_end" ] && earliest_end=$e
done
[ "$latest_start" -le "$earliest_end" ] || fail "the three updates did not run at the same time"

# 2. One fails, the other goes on.
cli failing --update DELTA --update ALPHA --jobs 2
[ "$(rc failing)" = 1 ] || fail "a failed target among two ended with $(rc failing)"
row failing DELTA 1 failed
row failing ALPHA 0 succeeded
grep -q '^\[DELTA\] Checking Folder: .*  FAILED!$' "$work/failing.out" || fail "DELTA's failed folder check was not printed"

# 3. Ctrl-C while two run.
bash "$lab_sh" exec "$lab" pc env NVUPDATE_CONFIG="$work/nvupdate.ini" XDG_STATE_HOME="$work/state" DISPLAY= \
    timeout 300 "$program" --update BRAVO --update CHARLIE --jobs 2 --password-file "$work/password" \
    --release "$release" --yes >"$work/stop.out" 2>"$work/stop.err" </dev/null &
runner=$!
for _ in $(seq 200); do
    [ "$(grep -c '^\[[A-Z]*\] Starting Update Procedure$' "$work/stop.out")" = 2 ] && break
    sleep 0.1
done
# The program itself (not the lab's exec or timeout around it), found by its
# arguments, which name this check's own release folder.
main=
for pid in $(pgrep -f -- "--jobs 2 --password-file $work/password --release $release"); do
    [ "$(readlink "/proc/$pid/exe")" = "$(readlink -f "$program")" ] && main=$pid
done
[ -n "$main" ] || fail "the program's process was not found"
children=$(pgrep -P "${main:-0}" | tr '\n' ' ')
[ -n "$main" ] && kill -INT "$main"
wait $runner
echo $? >"$work/stop.rc"
echo "--- Ctrl-C -> $(rc stop)"
sed -n '/^TARGET\tSYSTEM/,$p' "$work/stop.out"
[ "$(rc stop)" = 1 ] || fail "Ctrl-C ended with $(rc stop)"
grep -qP '^BRAVO\t' "$work/stop.out" && grep -qP '^CHARLIE\t' "$work/stop.out" || fail "the summary after Ctrl-C misses a target"
[ -n "$children" ] || fail "no child processes were seen"
for pid in $children; do
    kill -0 "$pid" 2>/dev/null && fail "child $pid still runs after the program ended"
done
exit $status

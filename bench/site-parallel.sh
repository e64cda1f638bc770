#!/usr/bin/env bash
# site_update_parallel_vs_serial: a site of NV_SITE_SYSTEMS (default 5) type 6
# systems in a lab of its own, updated once with --jobs 1 and once with
# --jobs N (N = the number of systems), each time from the same start state
# (an empty installation with an old OS image). Prints the ratio of the
# serial run's wall time to the parallel one's (aim: at least 3 with five
# systems) and checks that both runs leave every system equal to the release.
#
#   bench/site-parallel.sh <nvupdate> <nvsim> <nvrelease> <source root>
#
# Needs root (network namespaces); without it says so and exits 77.
set -u
program=${1:?nvupdate path} nvsim=${2:?nvsim path} nvrelease=${3:?nvrelease path} root=${4:?source root}
lab_sh=$root/sim/lab/lab.sh
systems=${NV_SITE_SYSTEMS:-5}
scale=${NV_SITE_SCALE:-small}

skip() { echo "site_update_parallel_vs_serial: skipped ($*)"; exit 77; }
[ "$(id -u)" = 0 ] || skip "the lab needs root"
command -v ip >/dev/null 2>&1 || skip "no ip (iproute2)"
[ -x "$program" ] || skip "no $program"

. "$root/tests/applab/gui/lab-systems.sh"
lab_begin site_update_parallel_vs_serial

release=$("$nvrelease" "$work/release" --seed 5 --scale "$scale" | sed -n 's/^ROOT=//p')
[ -d "$release" ] || { echo "site-parallel: nvrelease wrote no release tree" >&2; exit 1; }
eval "$(NV_LAB_OWNER=$$ bash "$lab_sh" up "$lab" --systems "$systems")" ||
    { echo "site-parallel: lab did not come up" >&2; exit 1; }
export NVSIM_PASSWORD=site-bench
printf '%s\n' "$NVSIM_PASSWORD" >"$work/password"
printf '[Reports]\nFolder=%s\n' "$work/reports" >"$work/nvupdate.ini"

names=()
for i in $(seq "$systems"); do
    names+=("SITE$i")
    lab_start_sim "s$i" --name "SITE$i" --type 6 --subtype 8 --root "$work/SITE$i" --reboot-ms 1000 \
        --exit-after-ms 1800000
done
lab_wait_ready $(for i in $(seq "$systems"); do echo "s$i"; done) || exit 1

# The same start state for both runs: nothing installed but an old image.
reset_systems() {
    local name
    for name in "${names[@]}"; do
        find "$work/$name" -mindepth 1 -delete
        lab_old_image "$work/$name" "Hard Disk2"
    done
}

# run <jobs>: one run over every system; its wall time in ms on stdout.
run() {
    local jobs=$1 start end name args=()
    for name in "${names[@]}"; do args+=(--update "$name"); done
    start=$(date +%s%N)
    bash "$lab_sh" exec "$lab" pc env NVUPDATE_CONFIG="$work/nvupdate.ini" XDG_STATE_HOME="$work/state" DISPLAY= \
        timeout 1500 "$program" "${args[@]}" --jobs "$jobs" --password-file "$work/password" \
        --release "$release" --yes >"$work/jobs$jobs.out" 2>&1 </dev/null
    local rc=$?
    end=$(date +%s%N)
    if [ "$rc" != 0 ]; then
        echo "site-parallel: the run with --jobs $jobs ended with $rc" >&2
        sed -n '/^TARGET\tSYSTEM/,$p' "$work/jobs$jobs.out" >&2
        return 1
    fi
    for name in "${names[@]}"; do
        /usr/bin/python3 "$root/tests/applab/gui/compare_received.py" "$release" "$work/$name" >&2 ||
            { echo "site-parallel: $name differs from the release after --jobs $jobs" >&2; return 1; }
    done
    echo $(((end - start) / 1000000))
}

reset_systems
serial=$(run 1) || exit 1
reset_systems
parallel=$(run "$systems") || exit 1
awk -v s="$serial" -v p="$parallel" -v n="$systems" 'BEGIN {
    printf "site_update_parallel_vs_serial=%.2f\n", s / p
    printf "site_update_serial_s=%.1f\nsite_update_parallel_s=%.1f\nsite_update_systems=%d\n", s / 1000, p / 1000, n
}'

# Sourced, not run: starting simulated systems in a lab that is up, for the
# lab GUI checks and scripts/run.sh. The caller sets lab_sh, lab, nvsim and
# work (logs go to $work/<host>.log) and declares the array sims, which
# collects the pids to stop; a check has lab_begin or lab_gui_begin do that.
# NVSIM_PASSWORD, when exported, is the systems' password.

# lab_gui_begin <check name> [command...]: the start of every lab GUI check:
# lab_begin, and a skip without pyatspi.
lab_gui_begin() {
    /usr/bin/python3 -c 'import pyatspi' 2>/dev/null || { echo "$1: no pyatspi; skipping" >&2; exit 77; }
    lab_begin "$@"
}

# lab_begin <check name> [command...]: the start of every lab check run from
# a script. Skips (exit 77) without root, iproute2 or the named commands;
# then sets work, lab and sims, and on exit stops the simulators, takes the
# lab down and removes work. The caller has set lab_sh.
lab_begin() {
    local name=$1 tool
    shift
    [ "$(id -u)" = 0 ] || { echo "$name: the lab needs root; skipping" >&2; exit 77; }
    command -v ip >/dev/null 2>&1 || { echo "$name: no iproute2; skipping" >&2; exit 77; }
    for tool in "$@"; do
        command -v "$tool" >/dev/null 2>&1 || { echo "$name: no $tool; skipping" >&2; exit 77; }
    done

    work=$(mktemp -d /tmp/nv_gui_XXXXXX)
    # The program's update reports go with the rest of the check's files.
    export XDG_STATE_HOME=$work/state
    lab=$(bash "$lab_sh" newname)
    sims=()
    trap lab_end EXIT
}

lab_end() {
    lab_stop_sims
    bash "$lab_sh" down "$lab" >/dev/null 2>&1
    rm -rf "$work"
}

# lab_start_sim <host> <nvsim serve flags...>
lab_start_sim() {
    local host=$1
    shift
    bash "$lab_sh" exec "$lab" "$host" "$nvsim" serve "$@" >"$work/$host.log" 2>&1 &
    sims+=($!)
}

# lab_start_delta <host> <folder> [nvsim serve flags...]: DELTA, the demo's
# brick (an HVAC sidecar in its bootloader), keeping the files it receives in
# <folder>/DELTA and its flash in <folder>/DELTA-flash.bin.
lab_start_delta() {
    local host=$1 folder=$2
    shift 2
    lab_start_sim "$host" --name DELTA --brick --root "$folder/DELTA" --flash-file "$folder/DELTA-flash.bin" \
        --brick-reboot-ms 1000 "$@"
}

# lab_wait_ready <host>...: each must print READY within 10 s.
lab_wait_ready() {
    local host
    for host in "$@"; do
        for _ in $(seq 100); do grep -q '^READY' "$work/$host.log" && break; sleep 0.1; done
        grep -q '^READY' "$work/$host.log" || { echo "the simulated system on $host did not start:"; cat "$work/$host.log"; return 1; } >&2
    done
}

# lab_gateway_port <host>: the TCP port the system's gateway listens on.
lab_gateway_port() {
    sed -n 's/^GATEWAY_PORT=//p' "$work/$1.log"
}

# lab_stop_sims: stops every simulator this script started, by its pid.
lab_stop_sims() {
    local pid
    for pid in "${sims[@]}"; do kill "$pid" 2>/dev/null; done
    for pid in "${sims[@]}"; do wait "$pid" 2>/dev/null; done
    sims=()
}

# lab_old_image <root> <folder>: an old OS image in the system's storage
# folder, so that an update really transfers the release's image.
lab_old_image() {
    mkdir -p "$1/$2"
    printf 'old image %.0s' $(seq 500) >"$1/$2/NK.BIN"
}

# lab_start_services <host> <nvsim services flags...>: the Internet servers
# (discovery service, address server, relay) on a host of the Internet
# segment; lab_wait_ready waits for them as for a system.
lab_start_services() {
    local host=$1
    shift
    bash "$lab_sh" exec "$lab" "$host" "$nvsim" services "$@" >"$work/$host.log" 2>&1 &
    sims+=($!)
}

#!/usr/bin/env bash
# Whole updates over a wide-area link: nvsim as a type 6 system and nvsim
# link in front of it (a round trip of 2 x NV_WAN_DELAY_MS, default 150, at
# NV_WAN_KBIT kbit/s, default 20000), both on loopback, and the benchmark
# program (nv_update_wan_bench) talking through the link. Everything it
# starts ends with it, also when something fails or the run is interrupted.
#
#   bench/update-wan.sh <nvsim> <nv_update_wan_bench>
#
# NV_BENCH_WAN_SCALE=small: the small release (the smoke run under ctest).
set -euo pipefail

nvsim=${1:?nvsim path}
bench=${2:?nv_update_wan_bench path}
delay=${NV_WAN_DELAY_MS:-150}
kbit=${NV_WAN_KBIT:-20000}
reboot_ms=1000
password=wan-bench
[[ "$delay" =~ ^[0-9]+$ && "$kbit" =~ ^[0-9]+$ ]] && (( delay > 0 && kbit > 0 )) ||
  { echo "update-wan.sh: NV_WAN_DELAY_MS and NV_WAN_KBIT must be positive numbers" >&2; exit 2; }

work=$(mktemp -d /tmp/nvbench-wan.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf -- "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Waits for READY in $1 and prints the value of key $2.
value_when_ready() {
  for _ in $(seq 100); do
    if grep -q READY "$1" 2>/dev/null; then
      sed -n "s/^$2=//p" "$1"
      return 0
    fi
    sleep 0.1
  done
  echo "update-wan.sh: $(basename "$1" .out) did not start" >&2
  cat "$1" >&2
  return 1
}

mkdir -p "$work/system"
NVSIM_PASSWORD="$password" "$nvsim" serve --name WAN --bind 127.0.0.1 --discovery-ports none \
  --root "$work/system" --log "$work/records.log" --reboot-ms "$reboot_ms" --exit-after-ms 1800000 \
  >"$work/sim.out" 2>&1 &
pids+=($!)
port=$(value_when_ready "$work/sim.out" GATEWAY_PORT)

"$nvsim" link --listen 127.0.0.1:0 --to "127.0.0.1:$port" --delay-ms "$delay" --rate-kbit "$kbit" \
  --control "$work/link.ctl" --exit-after-ms 1800000 >"$work/link.out" 2>&1 &
pids+=($!)
link_port=$(value_when_ready "$work/link.out" LINK_PORT)

NV_LINK_PORT="$link_port" NV_LINK_CONTROL="$work/link.ctl" NV_LINK_DELAY_MS="$delay" NV_LINK_KBIT="$kbit" \
  NV_SIM_LOG="$work/records.log" NV_PASSWORD="$password" "$bench"

#!/usr/bin/env bash
# A whole update over a link shaped to NV_LINK_KBIT kbit/s (default 20000):
# builds a lab of its own with one system, holds the link between pc and s1
# to that rate with the kernel's token bucket in both directions, runs nvsim
# on s1 and the benchmark program (nv_update_link_bench) on pc, and takes the
# lab down afterwards, also when something fails or the run is interrupted.
#
#   bench/update-link.sh <nvsim> <nv_update_link_bench>
#
# Needs root (network namespaces) and tc; without them it says so and exits
# 77. Image size: NV_BENCH_LINK_IMAGE_MIB (default 20).
set -euo pipefail

nvsim=${1:?nvsim path}
bench=${2:?nv_update_link_bench path}
here=$(cd "$(dirname "$0")" && pwd)
lab_sh=$here/../sim/lab/lab.sh
kbit=${NV_LINK_KBIT:-20000}
password=link-bench

skip() { echo "update_vs_link_floor: skipped ($*)"; exit 77; }
[[ $(id -u) -eq 0 ]] || skip "the lab needs root"
command -v ip >/dev/null 2>&1 || skip "no ip (iproute2)"
command -v tc >/dev/null 2>&1 || skip "no tc (iproute2)"
[[ "$kbit" =~ ^[0-9]+$ ]] && (( kbit > 0 )) || { echo "update-link.sh: NV_LINK_KBIT must be a number of kbit/s" >&2; exit 2; }

lab=$("$lab_sh" newname)
work=$(mktemp -d /tmp/nvbench-link.XXXXXX)
sim_pid=
cleanup() {
  [[ -n "$sim_pid" ]] && kill "$sim_pid" 2>/dev/null || true
  "$lab_sh" down "$lab" >/dev/null 2>&1 || true
  rm -rf -- "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

NV_LAB_OWNER=$$ "$lab_sh" up "$lab" --systems 1 >"$work/lab.env"
s1_addr=$(sed -n 's/^S1_ADDR=//p' "$work/lab.env")

# Both ends' egress: pc -> s1 carries the release, s1 -> pc the answers and
# acknowledgements. The bucket holds 32 KB (above rate / timer tick); the
# queue behind it up to 100 ms of the rate, as a modem's buffer would.
for host in pc s1; do
  if ! "$lab_sh" exec "$lab" "$host" tc qdisc add dev eth0 root tbf rate "${kbit}kbit" burst 32kb latency 100ms; then
    skip "the kernel has no token bucket filter (tbf)"
  fi
done

mkdir -p "$work/system"
"$lab_sh" exec "$lab" s1 env NVSIM_PASSWORD="$password" "$nvsim" serve --name LINK --root "$work/system" \
  --log "$work/records.log" --reboot-ms 200 --exit-after-ms 600000 >"$work/sim.out" 2>&1 &
sim_pid=$!
port=
for _ in $(seq 100); do
  grep -q READY "$work/sim.out" 2>/dev/null && port=$(sed -n 's/^GATEWAY_PORT=//p' "$work/sim.out") && break
  sleep 0.1
done
if [[ -z "$port" ]]; then
  echo "update_vs_link_floor: the simulated system did not start" >&2
  cat "$work/sim.out" >&2
  exit 1
fi

"$lab_sh" exec "$lab" pc env NV_S1_ADDR="$s1_addr" NV_S1_PORT="$port" NV_PASSWORD="$password" \
  NV_LINK_KBIT="$kbit" NV_SIM_LOG="$work/records.log" NV_LINK_DEVICE=eth0 "$bench"

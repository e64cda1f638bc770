#!/usr/bin/env bash
# Builds the benchmarks in Release and runs them; each prints its ratios
# against the raw baseline of the same run as name=value lines at the end.
# Run after scripts/test.sh has installed what the project needs.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DNV_WITH_WX=OFF -DNV_WITH_TESTS=OFF >/dev/null
cmake --build build/bench -j "$(nproc)" --target nv_bench nv_update_bench nv_brick_bench nv_discovery_bench nv_check_pass_bench nv_relay_bench nv_copy_records_bench nv_update_link_bench nv_update_wan_bench nvsim
build/bench/bench/nv_bench
build/bench/bench/nv_update_bench
build/bench/bench/nv_copy_records_bench
build/bench/bench/nv_brick_bench
# The discovery tick pings two /23 subnets: only in a network namespace of
# its own, whose virtual device drops every ping: its other end stays down
# (see bench/DiscoveryBench.cpp).
ns=nvbench-$$
if [ "$(id -u)" -eq 0 ] && ip netns add "$ns" 2>/dev/null; then
    trap 'ip netns del "$ns" 2>/dev/null || true' EXIT
    ip netns exec "$ns" sh -c 'ip link set lo up &&
        ip link add nvbench0 type veth peer name nvbench1 && ip link set nvbench0 arp off &&
        ip addr add 10.78.0.1/23 dev nvbench0 && ip addr add 10.78.2.1/23 dev nvbench0 &&
        ip link set nvbench0 up'
    ip netns exec "$ns" env NV_BENCH_PRIVATE_NET=1 build/bench/bench/nv_discovery_bench
else
    build/bench/bench/nv_discovery_bench
fi
build/bench/bench/nv_check_pass_bench
build/bench/bench/nv_relay_bench
# A whole update over a link held to 20 Mbit/s, in a lab of its own that it
# takes down again; without root or tc it says it skipped.
bench/update-link.sh build/bench/sim/nvsim build/bench/bench/nv_update_link_bench || true
# Five systems updated one after another and side by side (--jobs), with the
# program of the test build (the bench build has no window system).
bench/site-parallel.sh build/test/app/nvupdate build/bench/sim/nvsim build/test/sim/release/nvrelease "$PWD" || true
# Whole updates over a 300 ms round trip at 20 Mbit/s through nvsim link, on
# loopback: update_wan_vs_floor and check_pass_wan_rtts.
bench/update-wan.sh build/bench/sim/nvsim build/bench/bench/nv_update_wan_bench || true

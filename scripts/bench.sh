#!/usr/bin/env bash
# Builds the benchmarks in Release and runs them; each prints its ratios
# against the raw baseline of the same run as name=value lines at the end.
# Run after scripts/test.sh has installed what the project needs.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DNV_WITH_WX=OFF -DNV_WITH_TESTS=OFF >/dev/null
cmake --build build/bench -j "$(nproc)" --target nv_bench nv_update_bench nv_brick_bench nv_discovery_bench nv_check_pass_bench
build/bench/bench/nv_bench
build/bench/bench/nv_update_bench
build/bench/bench/nv_brick_bench
build/bench/bench/nv_discovery_bench
build/bench/bench/nv_check_pass_bench

#!/usr/bin/env bash
# Builds with the benchmarks (VX_BENCH=ON, Release) into build-bench/ (or $VX_BENCH_BUILD_DIR) and
# runs the relay benchmark, printing one report: round trips against the direct path and socat,
# relay stalls while the window works, filter cost, start-up time and peak memory.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VX_BENCH_BUILD_DIR:-$root/build-bench}
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVX_BENCH=ON -DVX_TESTS=OFF >/dev/null
cmake --build "$build" --target vexbridge bench_filters udp_bench
exec python3 "$root/bench/relay_bench.py" "$build"

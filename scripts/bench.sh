#!/usr/bin/env bash
# Builds with the benchmarks (VX_BENCH=ON, Release) into build-bench/ (or $VX_BENCH_BUILD_DIR) and
# runs the relay benchmark, printing one report: round trips against the direct path and socat,
# relay stalls while the window works, filter cost, start-up time and peak memory; then the cost
# of one chat log line with 100,000 lines in the log, the cost of a team link's key exchange
# and of one sealed message, a burst of team lines through IRC, and a loop guessing the team
# password.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VX_BENCH_BUILD_DIR:-$root/build-bench}
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVX_BENCH=ON -DVX_TESTS=OFF >/dev/null
cmake --build "$build" --target vexbridge bench_filters udp_bench bench_chatlog bench_team_channel
python3 "$root/bench/relay_bench.py" "$build"
echo
echo "Chat log: one team line shown with the log empty and with 100,000 lines in it:"
"$build/bench/bench_chatlog" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
echo
echo "Team links: the whole key exchange, and one sealed team message sealed and opened:"
"$build/bench/bench_team_channel" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
echo
python3 "$root/bench/irc_burst.py" "$build"
echo
python3 "$root/bench/guess_bench.py" "$build"

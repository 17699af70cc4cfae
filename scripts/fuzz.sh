#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer, UndefinedBehaviorSanitizer) into
# build-fuzz/ (or $VX_FUZZ_BUILD_DIR), seeds them and runs each in turn, keeping the corpus there.
#   scripts/fuzz.sh [TARGET...]        TARGET: client_filter server_filter client_messages
#                                              server_messages game_state session_rules
#                                              team_dispatch team_channel dde_frames ini
#                                              server_text
#                                              (default: all)
#   FUZZ_SECONDS=N  time per target (default 20); FUZZ_RUNS=N  a number of inputs instead;
#   FUZZ_JOBS=N     N processes on the same corpus, each with that time or number of inputs;
#   FUZZ_TIMEOUT=N  seconds one input may take before it counts as a hang (default 10; more on a
#                   machine shared with other work, where the fuzzer may wait for a core).
# Ends with status 1 when any target found a crash, a leak, undefined behaviour or a hang; the
# input is left under artifacts/<target>/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VX_FUZZ_BUILD_DIR:-$root/build-fuzz}
mkdir -p "$build"
build=$(cd "$build" && pwd)
targets=("$@")
((${#targets[@]})) || targets=(client_filter server_filter client_messages server_messages game_state session_rules
                         team_dispatch team_channel dde_frames ini server_text)

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DVX_FUZZ=ON -DVX_SANITIZE=ON -DVX_TESTS=OFF >/dev/null
cmake --build "$build" --target "${targets[@]/#/fuzz_}"
python3 "$root/fuzz/seeds.py" "$build/seeds"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=suppressions=$root/scripts/lsan.supp:print_suppressions=0
export QT_QPA_PLATFORM=offscreen
limit=(-max_total_time="${FUZZ_SECONDS:-20}")
[[ -n ${FUZZ_RUNS:-} ]] && limit=(-runs="$FUZZ_RUNS")
jobs=${FUZZ_JOBS:-1}
parallel=()
((jobs > 1)) && parallel=(-jobs="$jobs" -workers="$jobs")

failed=()
for t in "${targets[@]}"; do
    # Inputs a little over what one conversation of that kind carries.
    case $t in
        client_filter | server_filter | game_state) max_len=1600 ;;
        session_rules) max_len=4096 ;;
        client_messages | server_messages) max_len=1500 ;;
        team_dispatch | team_channel) max_len=1200 ;;
        server_text) max_len=512 ;;
        *) max_len=1024 ;;
    esac
    # Parallel jobs write a log each (fuzz-N.log) into the folder they run in; the main log gets
    # each one's output as the job ends.
    jobLogs="$build/logs/$t.jobs"
    rm -rf "$jobLogs"
    mkdir -p "$build/corpus/$t" "$build/artifacts/$t" "$jobLogs"
    echo "== fuzz_$t ${limit[*]} ${parallel[*]}"
    if (cd "$jobLogs" && "$build/fuzz/fuzz_$t" "${limit[@]}" "${parallel[@]}" -max_len=$max_len \
        -timeout="${FUZZ_TIMEOUT:-10}" -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$build/artifacts/$t/" \
        "$build/corpus/$t" "$build/seeds/$t") >"$build/logs/$t.log" 2>&1; then
        grep -E "^(#[0-9]+ +DONE|stat::number_of_executed_units)" "$build/logs/$t.log" || true
    else
        tail -n 40 "$build/logs/$t.log"
        failed+=("$t")
    fi
done
if ((${#failed[@]})); then
    echo "fuzz: findings in ${failed[*]}"
    exit 1
fi
echo "fuzz: ${#targets[@]} targets clean"

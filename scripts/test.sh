#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite headless; extra arguments go to
# ctest. With VX_SANITIZE=1 everything is built with AddressSanitizer and UndefinedBehaviorSanitizer
# (into build-asan/ unless VX_BUILD_DIR says otherwise), and any report from any of the program's
# processes, the copies that end-to-end tests start included, fails the run. With VX_TSAN=1 the
# same holds for ThreadSanitizer (into build-tsan/), over the tests of the threads' meeting
# points: the relay, the team links and the window.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# A build folder that scripts/run.sh or a hand configured without tests gets them back.
cmake_args=(-DVX_TESTS=ON)
if [[ ${VX_SANITIZE:-0} == 1 ]]; then
    export VX_BUILD_DIR=${VX_BUILD_DIR:-$root/build-asan}
    cmake_args+=(-DVX_SANITIZE=ON)
    reports=$VX_BUILD_DIR/sanitizer-reports
    rm -rf "$reports"
    mkdir -p "$reports"
    export ASAN_OPTIONS="detect_leaks=1:log_path=$reports/asan"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports/ubsan"
    # Only third-party leaks are suppressed; the file says which.
    export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
elif [[ ${VX_TSAN:-0} == 1 ]]; then
    export VX_BUILD_DIR=${VX_BUILD_DIR:-$root/build-tsan}
    cmake_args=(-DVX_TSAN=ON)
    reports=$VX_BUILD_DIR/sanitizer-reports
    rm -rf "$reports"
    mkdir -p "$reports"
    export TSAN_OPTIONS="log_path=$reports/tsan:suppressions=$root/scripts/tsan.supp:second_deadlock_stack=1"
    # The package and the real game clients are no meeting points of the program's threads,
    # and the clients' time limits are not made for a program slowed this much.
    if [[ $# -eq 0 ]]; then
        set -- -R '^(proxy|team|app)\.' -E 'test_real_client|test_install'
    fi
fi
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "${cmake_args[@]}"
cd "${VX_BUILD_DIR:-$root/build}"
status=0
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j2 "$@" || status=$?
if [[ -n ${reports:-} ]] && grep -lE "ERROR: |runtime error:|WARNING: ThreadSanitizer" "$reports"/* >/dev/null 2>&1; then
    echo "Sanitizer reports:"
    cat "$reports"/*
    status=1
fi
exit $status

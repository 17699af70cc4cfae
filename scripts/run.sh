#!/usr/bin/env bash
# Installs what is missing, builds the program alone (no tests) and starts it in run/, a working
# folder that holds its sound folder, readme and settings (vx.ini). Arguments go to the program.
# The build has a folder of its own (build-run/, or $VX_RUN_BUILD_DIR), so that it never changes
# how scripts/test.sh configures build/. Without debug information and with the toolkit's
# headers precompiled it builds in a fraction of the time the test build takes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" --run
build=${VX_RUN_BUILD_DIR:-$root/build-run}
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVX_TESTS=OFF -DVX_PCH=ON \
    "${launcher[@]}" >/dev/null
cmake --build "$build" --target vexbridge
work=$root/run
mkdir -p "$work"
# Only cues that are missing are copied: sounds the user put in run/sound stay as they are.
cp -r --update=none "$root/sound" "$work/" 2>/dev/null || cp -rn "$root/sound" "$work/"
[[ -f "$root/docs/readme.htm" ]] && cp "$root/docs/readme.htm" "$work/"
cd "$work"
exec "$build/vexbridge" "$@"

#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program in run/, a working folder that holds
# its sound folder, readme and settings (vx.ini). Arguments go to the program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
work=$root/run
mkdir -p "$work"
# Only cues that are missing are copied: sounds the user put in run/sound stay as they are.
cp -r --update=none "$root/sound" "$work/" 2>/dev/null || cp -rn "$root/sound" "$work/"
[[ -f "$root/docs/readme.htm" ]] && cp "$root/docs/readme.htm" "$work/"
cd "$work"
exec "${VX_BUILD_DIR:-$root/build}/vexbridge" "$@"

#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and the end-to-end checks need. With
# --run only those that building and running the program need, so that a first start does not
# wait for the test tools.
set -euo pipefail
RUN_PACKAGES=(cmake ninja-build g++ pkg-config qt6-base-dev libxkbcommon-dev libcanberra-dev
              libxcb1-dev libsodium-dev)
PACKAGES=("${RUN_PACKAGES[@]}"
          espeak-ng sox ngircd weechat-headless weechat-python msmtp-mta libgtest-dev
          libgmock-dev libbenchmark-dev socat xvfb xauth xdotool imagemagick python3 clang
          desktop-file-utils dpkg-dev file libclang-rt-14-dev lintian appstream
          x11-utils x11-xkb-utils tcpdump dbus-daemon)
if [[ ${1:-} == --run ]]; then
    PACKAGES=("${RUN_PACKAGES[@]}")
fi
missing=()
for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    SUDO=""
    [[ $(id -u) -ne 0 ]] && SUDO="sudo"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

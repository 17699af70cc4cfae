#!/usr/bin/env bash
# Photographs the program as a desktop shows it, at 96 and at 144 dpi: each on a private X
# server (Xvfb) with a window manager (openbox), a system tray (trayer) and a notification
# daemon (dunst) on a D-Bus session bus of its own. The main window is resized to 900x600
# (scaled with the dpi) and the whole screen saved, then Preferences and About over it.
#
#   tools/screenshot.sh OUTDIR
#
# The program is build/vexbridge, or $VX_BINARY. Missing tools are installed with apt-get.
# Nothing leaves the machine: the copy binds 127.0.0.96 or 127.0.0.144, works in a temporary
# folder, and its web requests go to a closed loopback port.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
binary=${VX_BINARY:-$root/build/vexbridge}

# The part that runs inside the private D-Bus session: "inside DPI OUTDIR WORK DISPLAY".
if [[ ${1:-} == inside ]]; then
    dpi=$2 out=$3 work=$4
    export DISPLAY=$5
    pids=()
    trap 'for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done' EXIT
    echo "Xft.dpi: $dpi" | xrdb -merge
    # An empty configuration of its own: openbox's defaults, whatever the machine's files say.
    echo '<openbox_config xmlns="http://openbox.org/3.4/rc"/>' >"$work/openbox-rc.xml"
    openbox --config-file "$work/openbox-rc.xml" >"$work/openbox-$dpi.log" 2>&1 &
    pids+=($!)
    icon=$((24 * dpi / 96))
    trayer --edge top --align right --widthtype request --height "$icon" --SetDockType true \
        --transparent false --tint 0x303030 >"$work/trayer-$dpi.log" 2>&1 &
    pids+=($!)
    dunst >"$work/dunst-$dpi.log" 2>&1 &
    pids+=($!)
    sleep 1

    address=127.0.0.$dpi
    runtime=$work/run-$dpi
    mkdir -m 700 "$runtime" "$runtime-mate"
    XDG_RUNTIME_DIR=$runtime QT_QPA_PLATFORM=xcb VX_WEB_BASE=http://127.0.0.1:9/ \
        "$binary" --folder "$work/folder-$dpi" --bind "$address" >"$work/vexbridge-$dpi.log" 2>&1 &
    program=$!
    pids+=($program)
    window=$(timeout 30 xdotool search --sync --name "^Vexbridge .*${address//./\\.}:[0-9]+$" |
        head -n 1) || true
    if [[ -z $window ]]; then
        echo "screenshot: the window never showed; see $work/vexbridge-$dpi.log" >&2
        exit 1
    fi
    xdotool windowactivate --sync "$window"
    xdotool windowsize --sync "$window" $((900 * dpi / 96)) $((600 * dpi / 96))
    xdotool windowmove --sync "$window" 60 60
    sleep 1
    import -window root "$out/main-${dpi}dpi.png"

    # A teammate (a headless copy) links, then says a line while another window has the focus:
    # the tray icon's tooltip and a desktop notification tell of it.
    mate=$work/mate-$dpi
    mkdir -p "$mate"
    printf '[User]\nNICK=Bob\n' >"$mate/vx.ini"
    mkfifo "$work/mate-in-$dpi"
    XDG_RUNTIME_DIR=$runtime-mate VX_WEB_BASE=http://127.0.0.1:9/ \
        "$binary" --headless --folder "$mate" --bind "127.0.1.$dpi" \
        <"$work/mate-in-$dpi" >"$work/mate-$dpi.log" 2>&1 &
    pids+=($!)
    exec 3>"$work/mate-in-$dpi"
    echo "/c $address" >&3
    sleep 2
    xmessage -geometry +700+120 "Another program has the focus" &
    pids+=($!)
    sleep 1
    xdotool search --sync --class xmessage windowactivate --sync
    echo "Rail is clear, go" >&3
    sleep 2
    import -window root "$out/notification-${dpi}dpi.png"
    exec 3>&-

    xdotool windowactivate --sync "$window" key ctrl+comma
    sleep 1
    import -window root "$out/preferences-${dpi}dpi.png"
    xdotool key Escape
    sleep 0.5

    xdotool windowactivate --sync "$window" key alt+h
    sleep 0.5
    xdotool key a
    sleep 1
    import -window root "$out/about-${dpi}dpi.png"
    xdotool key Escape
    sleep 0.5

    xdotool windowactivate --sync "$window" key ctrl+q
    for _ in $(seq 50); do
        kill -0 "$program" 2>/dev/null || break
        sleep 0.1
    done
    exit 0
fi

if [[ $# -ne 1 ]]; then
    echo "usage: $0 OUTDIR" >&2
    exit 2
fi
if [[ ! -x $binary ]]; then
    echo "screenshot: no program at $binary (build it, or set VX_BINARY)" >&2
    exit 1
fi
mkdir -p "$1"
out=$(cd "$1" && pwd)

missing=()
for tool in Xvfb:xvfb openbox:openbox trayer:trayer dunst:dunst xdotool:xdotool \
    import:imagemagick dbus-run-session:dbus xrdb:x11-xserver-utils xmessage:x11-utils; do
    command -v "${tool%%:*}" >/dev/null || missing+=("${tool#*:}")
done
if ((${#missing[@]})); then
    SUDO=""
    [[ $(id -u) -ne 0 ]] && SUDO="sudo"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

work=$(mktemp -d)
xvfb=""
cleanup() {
    if [[ -n $xvfb ]]; then
        kill "$xvfb" 2>/dev/null || true
        wait "$xvfb" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

for dpi in 96 144; do
    # A display number nobody holds.
    number=$((300 + $$ % 200))
    while [[ -e /tmp/.X$number-lock ]]; do
        number=$((number + 1))
    done
    Xvfb ":$number" -screen 0 1920x1200x24 -dpi "$dpi" -nolisten tcp -noreset \
        >"$work/xvfb-$dpi.log" 2>&1 &
    xvfb=$!
    for _ in $(seq 100); do
        DISPLAY=":$number" xdotool getdisplaygeometry >/dev/null 2>&1 && break
        sleep 0.1
    done
    dbus-run-session -- "$0" inside "$dpi" "$out" "$work" ":$number"
    kill "$xvfb"
    wait "$xvfb" 2>/dev/null || true
    xvfb=""
done
echo "screenshot: $(ls "$out"/*dpi.png | wc -l) pictures in $out"

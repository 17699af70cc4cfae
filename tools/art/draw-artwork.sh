#!/usr/bin/env bash
# Draws the program's pictures under src/res with ImageMagick: the icon (the shapes of
# src/res/icon.svg) in the desktop sizes, the main window's banner and the About box's two
# pictures. Run it after changing a drawing and commit the results.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
res=$root/src/res
font=DejaVu-Sans-Bold
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Keeps the files byte-for-byte the same from run to run.
# The last argument is the file written.
png() { convert "${@:1:$#-1}" -depth 8 -strip -define png:exclude-chunks=date,time "${@: -1}"; }

# The bridge over a transparent 256x256 canvas.
bridge() {
    convert -size 256x256 xc:none \
        -fill none -stroke '#f39c33' -strokewidth 14 -draw "path 'M 40,176 Q 128,16 216,176'" \
        -strokewidth 6 \
        -draw "line 72,128 72,176" -draw "line 100,104 100,176" -draw "line 128,96 128,176" \
        -draw "line 156,104 156,176" -draw "line 184,128 184,176" \
        -stroke '#e8edf2' -strokewidth 12 -draw "line 28,180 228,180" \
        -stroke none -fill '#38c8e8' -draw "circle 44,200 44,220" -draw "circle 212,200 212,220" \
        "$1"
}

bridge "$work/bridge.png"
convert -size 256x256 gradient:'#2b3b52'-'#10161f' \
    \( -size 256x256 xc:none -fill white -draw "roundrectangle 8,8,247,247,44,44" \) \
    -compose CopyOpacity -composite "$work/tile.png"
png "$work/tile.png" "$work/bridge.png" -compose Over -composite "$res/icon.png"
for n in 16 32 48 64 128 256; do
    mkdir -p "$res/icons/hicolor/${n}x${n}/apps"
    png "$res/icon.png" -resize "${n}x${n}" "$res/icons/hicolor/${n}x${n}/apps/vexbridge.png"
done

# Banner of the main window, 486x76: the icon and the name on a dark gradient.
convert -size 76x486 gradient:'#24344a'-'#0c1219' -rotate 90 "$work/banner-bg.png"
png "$work/banner-bg.png" \( "$res/icon.png" -resize 64x64 \) -geometry +10+6 -compose Over -composite \
    -font "$font" -pointsize 38 -fill '#e8edf2' -annotate +88+50 'Vexbridge' \
    -font DejaVu-Sans -pointsize 13 -fill '#f39c33' -annotate +330+47 'Quake 2 team relay' \
    "$res/banner.png"

# About box, left: the bridge large over a night sky with a few stars.
convert -size 146x136 gradient:'#2b3b52'-'#0c1219' \
    -fill '#c9d6e3' -draw "point 20,18" -draw "point 60,10" -draw "point 118,22" \
    -draw "point 96,40" -draw "point 34,52" -draw "point 130,60" "$work/left-bg.png"
png "$work/left-bg.png" \( "$work/bridge.png" -resize 140x140 \) -geometry -1-14 \
    -compose Over -composite "$res/about-left.png"

# About box, right: a chat bubble with a crosshair, team talk in the game.
png -size 144x132 gradient:'#24344a'-'#0c1219' \
    -fill '#e8edf2' -stroke none -draw "roundrectangle 14,16,130,90,18,18" \
    -draw "polygon 34,88 58,88 30,114" \
    -fill none -stroke '#f39c33' -strokewidth 5 -draw "circle 72,53 72,77" \
    -strokewidth 4 -draw "line 72,22 72,38" -draw "line 72,68 72,84" \
    -draw "line 41,53 57,53" -draw "line 87,53 103,53" \
    -stroke none -fill '#38c8e8' -draw "circle 72,53 72,59" \
    "$res/about-right.png"

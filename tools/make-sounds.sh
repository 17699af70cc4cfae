#!/usr/bin/env bash
# Synthesises the program's own sound cues into sound/: 22050 Hz, mono, 16-bit, under a
# second each. The program sounds are tones made with sox; the team cues are a short tone
# followed by the word spoken by espeak-ng, so that they are understood in the heat of a game.
# Dither is off, so that the same tools give the same files.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

format=(-r 22050 -c 1 -b 16 -e signed-integer)
longest=0.95

# tone FILE SECONDS SYNTH-ARGUMENTS...: one synthesised note with soft edges.
tone() {
    local file=$1 seconds=$2
    shift 2
    sox -D -n "${format[@]}" "$work/$file" synth "$seconds" "$@" fade q 0.005 "$seconds" 0.02
}

# word FILE TEXT: the text spoken, with the silence around it cut.
word() {
    espeak-ng -s 210 -p 45 -w "$work/spoken.wav" "$2"
    sox -D "$work/spoken.wav" "${format[@]}" "$work/$1" \
        silence 1 0.01 0.5% reverse silence 1 0.01 0.5% reverse
}

# gap FILE SECONDS: silence.
gap() {
    sox -D -n "${format[@]}" "$work/$1" trim 0 "$2"
}

# join OUTPUT PARTS...: the parts one after the other, cut to length, levelled, faded out.
join() {
    local output=$root/sound/$1
    shift
    mkdir -p "$(dirname "$output")"
    sox -V1 -D "${@/#/$work/}" "${format[@]}" "$output" \
        trim 0 "$longest" gain -n -1 fade q 0 -0 0.02
}

# Program start: a rising major chord, note by note.
tone c5.wav 0.10 sine 523.25
tone e5.wav 0.10 sine 659.26
tone g5.wav 0.10 sine 783.99
tone c6.wav 0.30 sine 1046.50 sine 523.25
join app/vxstart.wav c5.wav e5.wav g5.wav c6.wav

# Game launch: an upward sweep and two quick blips.
tone sweep.wav 0.35 sine 220-1760
tone blip.wav 0.06 square 1760
gap short.wav 0.05
join app/vxlaunch.wav sweep.wav short.wav blip.wav short.wav blip.wav

# Team cues.
tone beep.wav 0.07 sine 880
gap tiny.wav 0.04
word go.wav "go"
join team/go.wav beep.wav tiny.wav beep.wav tiny.wav go.wav

tone fall.wav 0.18 triangle 988-659
word help.wav "help"
join team/help.wav fall.wav tiny.wav help.wav

tone high.wav 0.06 square 1200
tone low.wav 0.06 square 900
word incoming.wav "incoming"
join team/incoming.wav high.wav low.wav high.wav tiny.wav incoming.wav

tone up1.wav 0.08 sine 440
tone up2.wav 0.08 sine 660
word regroup.wav "regroup"
join team/regroup.wav up1.wav up2.wav tiny.wav regroup.wav

for file in "$root"/sound/app/*.wav "$root"/sound/team/*.wav; do
    printf '%-32s %ss\n' "${file#"$root"/}" "$(soxi -D "$file")"
done

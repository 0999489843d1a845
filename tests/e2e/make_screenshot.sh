#!/bin/sh
# Makes resources/screenshots/vuko.png: the real main window on a virtual X
# display (Xvfb) with a stereo file of plucked chords and a selection.
#   tests/e2e/make_screenshot.sh [BUILD_DIR]      (default: build)
# Needs Xvfb (Debian: xvfb) and sox.
set -eu
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:-$ROOT/build}
OUT=$ROOT/resources/screenshots/vuko.png

cmake --build "$BUILD" --target vuko-screenshot -j"$(nproc)"

WORK=$(mktemp -d)
XVFB_PID=
cleanup() {
    [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

# Eight plucked notes per channel: a C major arpeggio on the left, A minor
# on the right, a quarter of a beat later.
notes() { # OUT NOTE...
    out=$1
    shift
    i=0
    for note in "$@"; do
        sox -n -r 44100 -b 16 "$WORK/note$i.wav" synth 0.5 pluck "$note" fade 0 0.5 0.35
        i=$((i + 1))
    done
    sox "$WORK"/note?.wav "$out"
    rm -f "$WORK"/note?.wav
}
notes "$WORK/left.wav" C4 E4 G4 C5 G4 E4 C4 G3
notes "$WORK/right.wav" A3 C4 E4 A4 E4 C4 A3 E3
sox "$WORK/left.wav" "$WORK/l.wav" norm -1
sox "$WORK/right.wav" "$WORK/r.wav" pad 0.25 trim 0 4 norm -2
sox -M "$WORK/l.wav" "$WORK/r.wav" "$WORK/Chords.wav"

# A display of its own: Xvfb picks a free number and writes it to fd 5.
Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp 5>"$WORK/display" >/dev/null 2>&1 &
XVFB_PID=$!
i=0
while [ ! -s "$WORK/display" ] && [ $i -lt 100 ]; do
    sleep 0.1
    i=$((i + 1))
done
DISPLAY_NUMBER=$(cat "$WORK/display")
[ -n "$DISPLAY_NUMBER" ] || { echo "Xvfb did not start" >&2; exit 1; }

mkdir -p "$(dirname "$OUT")"
env QT_QPA_PLATFORM=xcb DISPLAY=":$DISPLAY_NUMBER" SDL_AUDIODRIVER=dummy \
    "$BUILD/tests/vuko-screenshot" "$WORK/Chords.wav" "$OUT" >/dev/null
echo "written: $OUT ($(wc -c <"$OUT") bytes)"

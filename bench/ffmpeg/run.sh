#!/bin/bash
# Whole-job timings of the FFmpeg import through vuko-job, against the
# ffmpeg program in the same run: decoding a one-hour M4A (AAC, 128 kbit/s,
# 44.1 kHz stereo) to WAV, and opening it (`vuko-job info`, which measures
# the exact length). Runs alternate with their comparison; medians and their
# ratios are printed.
#
#   bench/ffmpeg/run.sh [BUILD_DIR] [RUNS]     (defaults: build, 5)
#
# Needs ffmpeg and ffprobe and a build with vuko-job and the imp_ffmpeg and
# exp_mmio plugins.
set -euo pipefail

BUILD=$(cd "${1:-build}" && pwd)
RUNS=${2:-5}
JOB="$BUILD/vuko-job"
for tool in ffmpeg ffprobe "$JOB"; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done

WORK=$(mktemp -d /tmp/vuko-ffmpeg-bench.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
export VUKO_CONFIG_DIR="$WORK/config" QT_QPA_PLATFORM=offscreen
mkdir -p "$VUKO_CONFIG_DIR"

# A tone on the left, pink noise on the right: something to spend bits on.
ffmpeg -hide_banner -loglevel error -nostdin -y \
  -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=3600" \
  -f lavfi -i "anoisesrc=d=3600:c=pink:r=44100:a=0.1" \
  -filter_complex "[0][1]amerge=inputs=2[a]" -map "[a]" -c:a aac -b:a 128k "$WORK/in.m4a"

COMPARE_WIDTH=48
source "$(dirname "$0")/../job_timing.sh"

echo "runs: $RUNS, input: 3600 s of 44.1 kHz stereo AAC at 128 kbit/s ($(stat -c %s "$WORK/in.m4a") bytes)"
OURS="rm -f '$WORK/vuko.wav'; '$JOB' convert '$WORK/in.m4a' '$WORK/vuko.wav'"
FF="ffmpeg -hide_banner -loglevel error -nostdin -y -i '$WORK/in.m4a'"
compare "M4A -> WAV vs ffmpeg -i in.m4a out.wav" "$OURS" "rm -f '$WORK/ref.wav'; $FF '$WORK/ref.wav'"
# Vuko's WAV holds the 32-bit samples of the channel-set, and a save syncs
# the file before it replaces the target.
compare "(same, vs ffmpeg writing the same 32-bit WAV)" "$OURS" \
  "rm -f '$WORK/ref32.wav'; $FF -c:a pcm_s32le '$WORK/ref32.wav'"
compare "(same, vs ffmpeg writing it and a sync of it)" "$OURS" \
  "rm -f '$WORK/ref32.wav'; $FF -c:a pcm_s32le '$WORK/ref32.wav' && sync '$WORK/ref32.wav'"
compare "open (exact length) vs ffprobe -count_packets" \
  "'$JOB' info '$WORK/in.m4a'" \
  "ffprobe -hide_banner -loglevel error -count_packets -show_entries stream=nb_read_packets '$WORK/in.m4a'"

# The samples: FFmpeg's own decoder output, as 32-bit words.
ffmpeg -hide_banner -loglevel error -nostdin -y -i "$WORK/in.m4a" -f s32le "$WORK/ref.s32"
ffmpeg -hide_banner -loglevel error -nostdin -y -i "$WORK/vuko.wav" -f s32le "$WORK/vuko.s32"
if cmp -s "$WORK/vuko.s32" "$WORK/ref.s32"; then
  echo "decoded PCM: identical to ffmpeg -f s32le"
else
  echo "decoded PCM: DIFFERS from ffmpeg -f s32le"
fi
echo "length: $("$JOB" info "$WORK/in.m4a" 2>/dev/null | sed -n 's/^length: //p'), ffmpeg decodes $(( $(stat -c %s "$WORK/ref.s32") / 8 )) frames"

#!/bin/bash
# Whole-job timing of a volume change through vuko-job against sox in the
# same run: 50 % of a 10-minute 16-bit stereo WAV, saved as WAV
# (`vuko-job volume IN OUT 50` against `sox IN OUT vol 0.5`). Runs alternate
# with their comparison; medians and their ratio are printed.
#
#   bench/volume/run.sh [BUILD_DIR] [RUNS]     (defaults: build, 5)
#
# Needs sox and a build with vuko-job and the imp_mmio, exp_mmio and
# proc_volume plugins.
set -euo pipefail

BUILD=$(cd "${1:-build}" && pwd)
RUNS=${2:-5}
JOB="$BUILD/vuko-job"
for tool in sox "$JOB"; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done

WORK=$(mktemp -d /tmp/vuko-volume-bench.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
export VUKO_CONFIG_DIR="$WORK/config" QT_QPA_PLATFORM=offscreen
mkdir -p "$VUKO_CONFIG_DIR"

sox -n -r 44100 -b 16 -c 2 "$WORK/in.wav" synth 600 pinknoise sine 440 vol 0.4

source "$(dirname "$0")/../job_timing.sh"

ours="rm -f '$WORK/vuko.wav'; '$JOB' volume '$WORK/in.wav' '$WORK/vuko.wav' 50"
theirs="rm -f '$WORK/sox.wav'; sox '$WORK/in.wav' '$WORK/sox.wav' vol 0.5"
a=() b=()
for ((i = 0; i < RUNS; i++)); do
  if ((i % 2)); then
    b+=("$(seconds bash -c "$theirs")")
    a+=("$(seconds bash -c "$ours")")
  else
    a+=("$(seconds bash -c "$ours")")
    b+=("$(seconds bash -c "$theirs")")
  fi
done
ma=$(median "${a[@]}")
mb=$(median "${b[@]}")
echo "runs: $RUNS, input: 600 s of 44.1 kHz 16-bit stereo"
printf '%-44s vuko-job %7.2f s   sox %7.2f s   ratio %.2f\n' "volume 50 % and save vs sox vol 0.5" \
  "$ma" "$mb" "$(awk -v a="$ma" -v b="$mb" 'BEGIN {print a / b}')"
# The same samples, up to the 1-LSB dither that sox adds to a 16-bit output.
sox -m -v 1 "$WORK/vuko.wav" -v -1 "$WORK/sox.wav" -n stat 2>&1 |
  awk '/Maximum amplitude/ {printf "largest difference to sox: %.0f LSB\n", $3 * 32768}'

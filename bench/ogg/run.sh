#!/bin/bash
# Whole-job timings of the Ogg plugins through vuko-job, against vorbis-tools
# in the same run: a 10-minute 16-bit stereo WAV to Ogg in each bit-rate mode
# (quality 3 against oggenc -q 3, an average 128 kbit/s against oggenc -b 128,
# the managed 128 kbit/s against oggenc --managed -b 128), and an Ogg file to
# raw PCM. Runs alternate with their comparison; medians and their ratios are
# printed, and each pair of files is decoded to check the lengths (and the
# samples) are the same.
#
#   bench/ogg/run.sh [BUILD_DIR] [RUNS]     (defaults: build, 5)
#
# OGG_BENCH_MANAGED=0 leaves out the managed mode, which takes five times
# as long as the others.
#
# Needs sox, oggenc and oggdec (vorbis-tools) and a build with vuko-job and
# the imp_mmio, exp_ogg, imp_ogg and exp_raw plugins.
set -euo pipefail

BUILD=$(cd "${1:-build}" && pwd)
RUNS=${2:-5}
JOB="$BUILD/vuko-job"
for tool in sox oggenc oggdec "$JOB"; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done

WORK=$(mktemp -d /tmp/vuko-ogg-bench.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
export VUKO_CONFIG_DIR="$WORK/config" QT_QPA_PLATFORM=offscreen
mkdir -p "$VUKO_CONFIG_DIR"

# Pink noise on the left, a tone on the right: something to spend bits on.
sox -n -r 44100 -b 16 -c 2 "$WORK/in.wav" synth 600 pinknoise sine 440 vol 0.4

source "$(dirname "$0")/../job_timing.sh"

echo "runs: $RUNS, input: 600 s of 44.1 kHz 16-bit stereo"
# same_decoding NAME A.ogg B.ogg: decoded lengths (and samples) of the two
same_decoding() {
  oggdec -Q -R -o "$WORK/a.raw" "$2"
  oggdec -Q -R -o "$WORK/b.raw" "$3"
  local la lb
  la=$(stat -c %s "$WORK/a.raw")
  lb=$(stat -c %s "$WORK/b.raw")
  printf '%-44s sizes %d / %d bytes, decoded %d / %d bytes' "  $1" \
    "$(stat -c %s "$2")" "$(stat -c %s "$3")" "$la" "$lb"
  if [ "$la" != "$lb" ]; then echo ", LENGTHS DIFFER"
  elif cmp -s "$WORK/a.raw" "$WORK/b.raw"; then echo ", same samples"
  else echo ", same length, samples differ"; fi
  rm -f "$WORK/a.raw" "$WORK/b.raw"
}

EXPORT="--export 'OGG Vorbis Export plugin'"
compare "WAV -> Ogg quality 3 vs oggenc -q 3" \
  "rm -f '$WORK/vq.ogg'; '$JOB' convert '$WORK/in.wav' '$WORK/vq.ogg' $EXPORT --ogg-quality 3" \
  "oggenc -Q -q 3 -o '$WORK/rq.ogg' '$WORK/in.wav'"
same_decoding "quality 3" "$WORK/vq.ogg" "$WORK/rq.ogg"
compare "WAV -> Ogg average 128 kbit/s vs oggenc -b 128" \
  "rm -f '$WORK/va.ogg'; '$JOB' convert '$WORK/in.wav' '$WORK/va.ogg' $EXPORT --ogg-average 128000" \
  "oggenc -Q -b 128 -o '$WORK/ref.ogg' '$WORK/in.wav'"
same_decoding "average 128 kbit/s" "$WORK/va.ogg" "$WORK/ref.ogg"
if [ "${OGG_BENCH_MANAGED:-1}" != 0 ]; then
  compare "WAV -> Ogg managed 128 kbit/s vs oggenc --managed" \
    "rm -f '$WORK/vuko.ogg'; '$JOB' convert '$WORK/in.wav' '$WORK/vuko.ogg' $EXPORT --ogg 0,128000,0" \
    "oggenc -Q --managed -b 128 -o '$WORK/refm.ogg' '$WORK/in.wav'"
  same_decoding "managed 128 kbit/s" "$WORK/vuko.ogg" "$WORK/refm.ogg"
fi
compare "Ogg -> raw vs oggdec -R" \
  "rm -f '$WORK/vuko.raw'; '$JOB' convert '$WORK/ref.ogg' '$WORK/vuko.raw' --export 'RAW Export plugin'" \
  "oggdec -Q -R -o '$WORK/ref.raw' '$WORK/ref.ogg'"

if cmp -s "$WORK/vuko.raw" "$WORK/ref.raw"; then
  echo "decoded PCM: identical to oggdec -R"
else
  echo "decoded PCM: DIFFERS from oggdec -R"
fi

#!/bin/bash
# Undo costs O(chunks), not O(samples): the time of `undo` after a volume
# change over the whole of a one-hour 16-bit stereo WAV, and after a cut in
# the middle of a four-hour one (`vuko-job edit --times`), beside the time
# of the edit itself in the same run. The inputs are sparse files (a WAV
# header and a hole of silence), made here and removed at the end.
#
#   bench/history/undo.sh [BUILD_DIR] [RUNS]      (defaults: build, 3)
set -euo pipefail

BUILD=$(cd "${1:-build}" && pwd)
RUNS=${2:-3}
JOB="$BUILD/vuko-job"
[ -x "$JOB" ] || { echo "missing: $JOB" >&2; exit 2; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/vuko-undo-bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
export VUKO_CONFIG_DIR="$WORK/config" VUKO_CACHE_DIR="$WORK/cache" QT_QPA_PLATFORM=offscreen
mkdir -p "$VUKO_CONFIG_DIR"

# sparse_wav FILE SECONDS: 44.1 kHz 16-bit stereo, all silence
sparse_wav() {
  python3 - "$1" "$2" <<'PY'
import struct, sys
path, seconds = sys.argv[1], int(sys.argv[2])
data = seconds * 44100 * 4
with open(path, "wb") as f:
    f.write(b"RIFF" + struct.pack("<I", 36 + data) + b"WAVEfmt " +
            struct.pack("<IHHIIHH", 16, 1, 2, 44100, 44100 * 4, 4, 16) +
            b"data" + struct.pack("<I", data))
    f.truncate(44 + data)
PY
}

source "$(dirname "$0")/../job_timing.sh"

# bench NAME SECONDS EDIT: medians of the edit's and the undo's times
bench() {
  local name=$1 seconds=$2 op=$3 e=() u=()
  sparse_wav "$WORK/in.wav" "$seconds"
  for ((i = 0; i < RUNS; i++)); do
    out=$("$JOB" edit "$WORK/in.wav" "$WORK/out.wav" "$op" undo --times)
    e+=("$(awk -v op="$op" '$1 == "time:" && $2 == op {print $3}' <<<"$out")")
    u+=("$(awk '$1 == "time:" && $2 == "undo" {print $3}' <<<"$out")")
    rm -f "$WORK/out.wav"
  done
  printf '%-40s undo %8.3f ms (%s)   the edit itself %10.1f ms (%s)\n' "$name" \
    "$(median "${u[@]}")" "${u[*]}" "$(median "${e[@]}")" "${e[*]}"
  rm -f "$WORK/in.wav"
}

echo "runs: $RUNS"
bench "volume 50 % of a whole one-hour file" 3600 "volume:50"
bench "cut of 10 s in a four-hour file" 14400 "cut:300000000-300441000"

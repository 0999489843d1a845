#!/bin/bash
# Copy and paste of a whole 16-bit stereo WAV, one hour by default, as the
# Copy and Paste entries run them (`vuko-job edit IN OUT copy:0-LAST
# paste:MIDDLE --times`): the time of each operation with two builds, the
# runs alternating, their medians and the ratio after / before. The save of
# the result is not timed. The input (635 MB an hour) and the output are
# made in $TMPDIR and removed at the end.
#
#   bench/clipboard/run.sh BEFORE_BUILD AFTER_BUILD [RUNS] [SECONDS]
#       (defaults: 5 runs, 3600 seconds)
#
# Needs sox and two builds with vuko-job and the imp_mmio, exp_mmio and
# proc_clipboard plugins.
set -euo pipefail

[ $# -ge 2 ] || { sed -n '2,14p' "$0"; exit 2; }
BEFORE=$(cd "$1" && pwd)/vuko-job
AFTER=$(cd "$2" && pwd)/vuko-job
RUNS=${3:-5}
SECONDS_LONG=${4:-3600}
for tool in sox "$BEFORE" "$AFTER"; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/vuko-clipboard-bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
export VUKO_CONFIG_DIR="$WORK/config" VUKO_CACHE_DIR="$WORK/cache" QT_QPA_PLATFORM=offscreen
mkdir -p "$VUKO_CONFIG_DIR"

source "$(dirname "$0")/../job_timing.sh"

FRAMES=$((SECONDS_LONG * 44100))
sox -n -r 44100 -b 16 -c 2 "$WORK/in.wav" synth "$SECONDS_LONG" pinknoise sine 440 vol 0.4
OPS=("copy:0-$((FRAMES - 1))" "paste:$((FRAMES / 2))")

# times JOB: "copy-ms paste-ms" of one run
times() {
  local out
  out=$("$1" edit "$WORK/in.wav" "$WORK/out.wav" "${OPS[@]}" --times) ||
    { echo "failed: $1" >&2; exit 1; }
  rm -f "$WORK/out.wav"
  awk '$1 == "time:" {printf "%s ", $3} END {print ""}' <<<"$out"
}

echo "runs: $RUNS, $SECONDS_LONG s of 44.1 kHz 16-bit stereo, ${OPS[*]}; load: $(cut -d' ' -f1-3 /proc/loadavg)"
bc=() bp=() ac=() ap=()
for ((i = 0; i < RUNS; i++)); do
  read -r c p < <(times "$BEFORE"); bc+=("$c"); bp+=("$p")
  read -r c p < <(times "$AFTER"); ac+=("$c"); ap+=("$p")
done
report() {  # report NAME BEFORE-MEDIAN AFTER-MEDIAN BEFORE-RUNS AFTER-RUNS
  printf '%-6s before %8.1f ms (%s)   after %8.1f ms (%s)   after / before %.2f\n' \
    "$1" "$2" "$4" "$3" "$5" "$(awk -v a="$3" -v b="$2" 'BEGIN {print a / b}')"
}
report copy "$(median "${bc[@]}")" "$(median "${ac[@]}")" "${bc[*]}" "${ac[*]}"
report paste "$(median "${bp[@]}")" "$(median "${ap[@]}")" "${bp[*]}" "${ap[*]}"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

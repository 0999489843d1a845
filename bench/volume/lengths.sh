#!/bin/bash
# The volume job at three lengths against sox in the same run: 50 % of a
# 16-bit stereo WAV of 10 minutes, one hour and four hours, saved as WAV
# (`vuko-job volume IN OUT 50`, whose save syncs its output, against
# `sox IN OUT vol 0.5` followed by `sync OUT`). Runs alternate; the medians,
# their ratio, the growth from one hour to four and the largest resident
# memory of each program are printed. Before each run the disk is settled
# (the last run's scratch file removed, `sync`).
#
#   bench/volume/lengths.sh [BUILD_DIR] [RUNS] [LENGTHS]
#       (defaults: build, 3, "600 3600 14400" seconds)
#
# Needs sox, GNU time (/usr/bin/time) and a build with vuko-job and the
# imp_mmio, exp_mmio and proc_volume plugins; the four-hour input and the
# outputs take about 7.5 GB in $TMPDIR (files are generated, never kept).
set -euo pipefail

# The whole script is read before it runs: bash reads a script as it goes,
# so a run of many minutes met a file edited meanwhile at a shifted offset
# (its last line then failed with "No such file or directory").
main() {
  BUILD=$(cd "${1:-build}" && pwd)
  RUNS=${2:-3}
  LENGTHS=${3:-600 3600 14400}
  JOB="$BUILD/vuko-job"
  for tool in sox /usr/bin/time "$JOB"; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
  done

  WORK=$(mktemp -d "${TMPDIR:-/tmp}/vuko-volume-lengths.XXXXXX")
  trap 'rm -rf "$WORK"' EXIT
  export VUKO_CONFIG_DIR="$WORK/config" VUKO_CACHE_DIR="$WORK/cache" QT_QPA_PLATFORM=offscreen
  mkdir -p "$VUKO_CONFIG_DIR"

  # measure COMMAND: "seconds max-resident-KiB" of one run, output discarded
  # Each run starts with nothing of the last one still going to the disk:
  # the input's pages, a scratch file that a detached process removes, the
  # last outputs (removed here: freeing gigabytes takes seconds on a disk
  # mounted with discard, which is no part of either program's work).
  settle() {
    rm -f "$WORK/vuko.wav" "$WORK/sox.wav"
    while [ -n "$(ls -A "$VUKO_CACHE_DIR/scratch" 2>/dev/null)" ]; do sleep 0.2; done
    sync
  }
  measure() {
    settle
    /usr/bin/time -f '%e %M' -o "$WORK/time" bash -c "$1" >/dev/null 2>&1 ||
      { echo "failed: $1" >&2; exit 1; }
    cat "$WORK/time"
  }

  source "$(dirname "$0")/../job_timing.sh"

  echo "runs: $RUNS, 44.1 kHz 16-bit stereo WAV, volume 50 %"
  declare -A VUKO_AT
  for seconds in $LENGTHS; do
    sox -n -r 44100 -b 16 -c 2 "$WORK/in.wav" synth "$seconds" pinknoise sine 440 vol 0.4
    ours="'$JOB' volume '$WORK/in.wav' '$WORK/vuko.wav' 50"
    theirs="sox '$WORK/in.wav' '$WORK/sox.wav' vol 0.5 && sync '$WORK/sox.wav'"
    a=() b=() ma=() mb=()
    for ((i = 0; i < RUNS; i++)); do
      read -r t m < <(measure "$ours"); a+=("$t"); ma+=("$m")
      read -r t m < <(measure "$theirs"); b+=("$t"); mb+=("$m")
    done
    ta=$(median "${a[@]}")
    tb=$(median "${b[@]}")
    VUKO_AT[$seconds]=$ta
    printf '%6d s: vuko-job %7.2f s (%s)  sox+sync %7.2f s (%s)  ratio %.2f   resident: vuko-job %d MiB, sox %d MiB\n' \
      "$seconds" "$ta" "${a[*]}" "$tb" "${b[*]}" "$(awk -v a="$ta" -v b="$tb" 'BEGIN {print a / b}')" \
      "$(( $(median "${ma[@]}") / 1024 ))" "$(( $(median "${mb[@]}") / 1024 ))"
    rm -f "$WORK/in.wav" "$WORK/vuko.wav" "$WORK/sox.wav"
  done
  if [ -n "${VUKO_AT[3600]:-}" ] && [ -n "${VUKO_AT[14400]:-}" ]; then
    printf 'four hours / one hour: vuko-job %.2f x\n' \
      "$(awk -v a="${VUKO_AT[14400]}" -v b="${VUKO_AT[3600]}" 'BEGIN {print a / b}')"
  fi
}

main "$@"
exit

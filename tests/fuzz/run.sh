#!/bin/sh
# Bounded fuzz run over a VUKO_FUZZ build: writes the seed corpora, then
# runs every fuzz target for SECONDS on its seeds, its kept crash inputs
# and the corpus it grew in earlier runs. A target that crashes leaves the
# input in BUILD_DIR/fuzz-run/crashes/; keep it as a regression test by
# copying it into tests/fuzz/regressions/<target>/.
#
# Usage: run.sh BUILD_DIR [SECONDS [TARGET...]]
set -u
build=$(cd "$1" && pwd)
seconds=${2:-25}
[ $# -ge 2 ] && shift 2 || shift $#
here=$(cd "$(dirname "$0")" && pwd)
out=$build/fuzz-run
mkdir -p "$out/crashes"
"$build/tests/fuzz/vuko-fuzz-seeds" "$out/seeds" || exit 1

targets="$*"
if [ -z "$targets" ]; then
  for bin in "$build"/tests/fuzz/fuzz_*; do
    targets="$targets ${bin##*/fuzz_}"
  done
fi

status=0
for name in $targets; do
  corpus=$out/corpus/$name
  mkdir -p "$corpus"
  set -- "$corpus" "$out/seeds/$name"
  [ -d "$here/regressions/$name" ] && set -- "$@" "$here/regressions/$name"
  # The system libraries' leaks, and those a target's own file names.
  cat "$here/../lsan.supp" > "$out/$name.supp"
  [ -f "$here/$name.lsan.supp" ] && cat "$here/$name.lsan.supp" >> "$out/$name.supp"
  QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=dummy LSAN_OPTIONS=suppressions=$out/$name.supp \
    "$build/tests/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=20 -close_fd_mask=1 \
      -print_final_stats=1 -artifact_prefix="$out/crashes/$name-" "$@" >"$out/$name.log" 2>&1
  rc=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/$name.log" | tail -1)
  time=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$out/$name.log")
  echo "fuzz_$name: ${runs:-?} inputs in ${time:-?} s, corpus $(ls "$corpus" | wc -l) files"
  if [ $rc -ne 0 ]; then
    status=1
    echo "fuzz_$name FAILED (exit $rc), log $out/$name.log:"
    grep -E 'ERROR|SUMMARY|fuzz_|Test unit written' "$out/$name.log" | head -20
  fi
done
exit $status

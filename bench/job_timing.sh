# Shared by the whole-job benchmarks (sourced): wall times of single runs,
# medians, and alternating runs of vuko-job against a reference program.
# compare needs RUNS; COMPARE_WIDTH is the width of its name column.

seconds() {  # seconds COMMAND...: wall time of one run, output discarded
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.3f\n", b - a}'
}

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

# compare NAME "VUKO COMMAND" "REFERENCE COMMAND": alternating runs
compare() {
  local name=$1 ours=$2 theirs=$3 a=() b=() i
  for ((i = 0; i < RUNS; i++)); do
    a+=("$(seconds bash -c "$ours")")
    b+=("$(seconds bash -c "$theirs")")
  done
  local ma mb
  ma=$(median "${a[@]}")
  mb=$(median "${b[@]}")
  printf "%-${COMPARE_WIDTH:-44}s vuko-job %7.2f s   reference %7.2f s   ratio %.2f\n" "$name" "$ma" "$mb" \
    "$(awk -v a="$ma" -v b="$mb" 'BEGIN {print a / b}')"
}

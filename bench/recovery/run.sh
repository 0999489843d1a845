#!/bin/sh
# The recovery journal's cost: vuko-job edit of a 1-minute 16-bit stereo
# WAV through 1,000 steps (cut, copy, paste, delete, volume on parts),
# with the journal and with --no-journal, alternating, RUNS times each;
# and the fixed cost of a one-step run. Prints medians, their ratio, the
# ratio of the fastest runs and the ratios of the alternating pairs.
#   bench/recovery/run.sh [BUILD_DIR] [RUNS]
set -eu
BUILD=${1:-build}
RUNS=${2:-5}
JOB="$BUILD/vuko-job"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export VUKO_CACHE_DIR="$WORK/cache" VUKO_CONFIG_DIR="$WORK/config" QT_QPA_PLATFORM=offscreen
mkdir -p "$VUKO_CONFIG_DIR"
sox -n -r 44100 -b 16 -c 2 "$WORK/in.wav" synth 60 sine 440 vol 0.3
python3 - "$WORK/ops" <<'PY'
import random, sys
r = random.Random(1000)
L, C, ops = 44100 * 60, 0, []
while len(ops) < 1000:
    k = r.randrange(10) if L > 1000000 else r.choice([3, 4, 5, 6, 7])
    a = r.randrange(L - 50000)
    b = a + r.randrange(1, 44100)
    if k < 3:
        ops.append(f"cut:{a}-{b}"); L -= b - a + 1; C = b - a + 1
    elif k < 5:
        ops.append(f"copy:{a}-{b}"); C = b - a + 1
    elif k < 8 and C:
        ops.append(f"paste:{a}"); L += C
    elif k < 9:
        ops.append(f"delete:{a}-{b}"); L -= b - a + 1
    else:
        ops.append(f"volume:90:{a}-{b}")
open(sys.argv[1], "w").write("\n".join(ops))
PY
run() { # prints the seconds of one run
    python3 - "$@" <<'PY'
import subprocess, sys, time
t = time.monotonic()
subprocess.run(sys.argv[1:], check=True, stdout=subprocess.DEVNULL)
print(f"{time.monotonic() - t:.3f}")
PY
}
OPS=$(cat "$WORK/ops")
WITH="" WITHOUT="" ONE=""
i=0
while [ $i -lt "$RUNS" ]; do
    # shellcheck disable=SC2086
    WITH="$WITH $(run "$JOB" edit "$WORK/in.wav" "$WORK/out.wav" $OPS)"
    # shellcheck disable=SC2086
    WITHOUT="$WITHOUT $(run "$JOB" edit "$WORK/in.wav" "$WORK/out.wav" $OPS --no-journal)"
    ONE="$ONE $(run "$JOB" edit "$WORK/in.wav" "$WORK/out.wav" cut:0-99)"
    i=$((i + 1))
done
python3 - "$WITH" "$WITHOUT" "$ONE" <<'PY'
import statistics, sys
w, n, o = ([float(x) for x in a.split()] for a in sys.argv[1:4])
mw, mn, mo = statistics.median(w), statistics.median(n), statistics.median(o)
print("with journal:   ", " ".join(f"{x:.2f}" for x in w), f"s, median {mw:.2f} s")
print("without journal:", " ".join(f"{x:.2f}" for x in n), f"s, median {mn:.2f} s")
print("one-step run (start, open, save):", f"median {mo:.2f} s")
print(f"ratio of whole runs: {mw / mn:.3f}; of the 1,000 steps alone: {(mw - mo) / (mn - mo):.3f}")
print(f"ratio of the fastest runs: {min(w) / min(n):.3f}")
pairs = sorted(a / b for a, b in zip(w, n))
print("ratios of the alternating pairs:", " ".join(f"{x:.2f}" for x in pairs),
      f"(median {statistics.median(pairs):.3f})")
PY

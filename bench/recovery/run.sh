#!/bin/sh
# The recovery journal's cost: vuko-job edit of a 1-minute 16-bit stereo
# WAV through 1,000 steps (cut, copy, paste, delete, volume on parts),
# with the journal and with --no-journal, in PAIRS adjacent pairs whose
# order alternates (after one unmeasured pair that warms the caches).
# Prints the wall and CPU (user + system) seconds of every run, the ratio
# of the median runs, the median of the pairs' ratios, and the same for
# the 1,000 steps alone (less a one-step run's start, open and save).
# Then PAIRS pairs side by side: both runs started together, each on its
# own files, so that the speed of a shared machine, which changes from
# second to second, is the same for both; their ratios spread far less.
#   bench/recovery/run.sh [BUILD_DIR] [PAIRS]   (31 pairs by default)
set -eu
BUILD=${1:-build}
PAIRS=${2:-31}
JOB="$BUILD/vuko-job"
WORK=$(mktemp -d)
# The profile in memory where it can be: the volume dialog stores its
# place with an fsync at every volume step, in both runs alike, and on
# this disk those waits vary by seconds. The journal and the scratch
# store stay on the disk.
CONFIG=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
trap 'rm -rf "$WORK" "$CONFIG"' EXIT
export VUKO_CACHE_DIR="$WORK/cache" VUKO_CONFIG_DIR="$CONFIG" QT_QPA_PLATFORM=offscreen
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
python3 - "$JOB" "$WORK" "$PAIRS" <<'PY'
import os, shutil, statistics, subprocess, sys, time
job, work, pairs = sys.argv[1], sys.argv[2], int(sys.argv[3])
ops = open(f"{work}/ops").read().split()
edit = [job, "edit", f"{work}/in.wav", f"{work}/out.wav"]
kinds = {"with": edit + ops, "without": edit + ops + ["--no-journal"],
         "one step": edit + ["cut:0-99"]}

def run(kind):
    """Wall and CPU seconds of one run."""
    t = time.monotonic()
    p = subprocess.Popen(kinds[kind], stdout=subprocess.DEVNULL)
    _, status, ru = os.wait4(p.pid, 0)
    wall = time.monotonic() - t
    if status:
        sys.exit(f"{kind}: vuko-job failed ({status})")
    return wall, ru.ru_utime + ru.ru_stime

runs = {k: [] for k in kinds}
for k in ("with", "without"):
    run(k)
for i in range(pairs):
    order = ("with", "without") if i % 2 == 0 else ("without", "with")
    for k in order:
        runs[k].append(run(k))
    runs["one step"].append(run("one step"))

def report(label, pick, fixed):
    w = [pick(r) for r in runs["with"]]
    n = [pick(r) for r in runs["without"]]
    o = statistics.median(pick(r) for r in runs["one step"])
    mw, mn = statistics.median(w), statistics.median(n)
    pair = [a / b for a, b in zip(w, n)]
    print(f"{label} with journal:   ", " ".join(f"{x:.2f}" for x in w), f"median {mw:.3f} s")
    print(f"{label} without journal:", " ".join(f"{x:.2f}" for x in n), f"median {mn:.3f} s")
    print(f"{label} one-step run: median {o:.3f} s")
    print(f"{label} ratio of the median runs {mw / mn:.3f}, median of the pairs' ratios "
          f"{statistics.median(pair):.3f} (pairs {min(pair):.3f}-{max(pair):.3f})")
    if fixed:
        steps = [(a - o) / (b - o) for a, b in zip(w, n)]
        print(f"{label} the 1,000 steps alone: ratio of the medians {(mw - o) / (mn - o):.3f}, "
              f"median of the pairs' ratios {statistics.median(steps):.3f}")

print(f"{pairs} pairs, load {os.getloadavg()[0]:.1f}")
report("wall", lambda r: r[0], True)
report("cpu ", lambda r: r[1], True)

def side_by_side(first):
    """Both runs at once, each with its own input, scratch store and
    profile, the one started first alternating: wall and CPU seconds."""
    procs, t = {}, time.monotonic()
    for k in (("with", "without") if first == "with" else ("without", "with")):
        d = f"{work}/{k}"
        env = dict(os.environ, VUKO_CACHE_DIR=f"{d}/cache", VUKO_CONFIG_DIR=f"{config}/{k}")
        args = [job, "edit", f"{d}/in.wav", f"{d}/out.wav"] + ops
        p = subprocess.Popen(args + (["--no-journal"] if k == "without" else []),
                             stdout=subprocess.DEVNULL, env=env)
        procs[p.pid] = k
    got = {}
    while len(got) < 2:
        pid, status, ru = os.wait4(-1, 0)
        if status:
            sys.exit(f"{procs[pid]}: vuko-job failed ({status})")
        got[procs[pid]] = (time.monotonic() - t, ru.ru_utime + ru.ru_stime)
    return got

config = os.environ["VUKO_CONFIG_DIR"]
for k in ("with", "without"):
    os.makedirs(f"{work}/{k}")
    os.makedirs(f"{config}/{k}")
    shutil.copyfile(f"{work}/in.wav", f"{work}/{k}/in.wav")
side_by_side("with")
both = [side_by_side("with" if i % 2 == 0 else "without") for i in range(pairs)]
print(f"{pairs} pairs side by side (both runs at once: the machine's changes of speed "
      f"meet both), load {os.getloadavg()[0]:.1f}")
for label, i in (("wall", 0), ("cpu ", 1)):
    pair = [b["with"][i] / b["without"][i] for b in both]
    print(f"{label} with journal {statistics.median(b['with'][i] for b in both):.3f} s, "
          f"without {statistics.median(b['without'][i] for b in both):.3f} s; "
          f"median of the pairs' ratios {statistics.median(pair):.3f} "
          f"(pairs {min(pair):.3f}-{max(pair):.3f})")
PY

#!/bin/sh
# The recovery journal's own share of the 1,000-step run, by perf: the
# run of run.sh (the same file and operations) under `perf record` in
# PAIRS alternating pairs with and without the journal; the samples of
# every function defined in engine/VukoJournal.cpp (its state records,
# checksums, sync thread) over all samples of the runs with it. The time
# the kernel spends on the journal's writes and syncs is not in it; the
# two totals are printed for comparison (they vary with the machine).
#   bench/recovery/profile.sh [BUILD_DIR] [PAIRS]   (needs perf)
set -eu
BUILD=$(cd "${1:-build}" && pwd)
PAIRS=${2:-4}
OBJECT="$BUILD/engine/CMakeFiles/vukoengine.dir/VukoJournal.cpp.o"
[ -f "$OBJECT" ] || { echo "no $OBJECT" >&2; exit 1; }
WORK=$(mktemp -d)
CONFIG=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
trap 'rm -rf "$WORK" "$CONFIG"' EXIT
export VUKO_CACHE_DIR="$WORK/cache" VUKO_CONFIG_DIR="$CONFIG" QT_QPA_PLATFORM=offscreen
sox -n -r 44100 -b 16 -c 2 "$WORK/in.wav" synth 60 sine 440 vol 0.3
# The operations of run.sh.
sed -n '/^python3 - "\$WORK\/ops"/,/^PY$/p' "$(dirname "$0")/run.sh" > "$WORK/ops.sh"
WORK="$WORK" sh "$WORK/ops.sh"
nm -C --defined-only "$OBJECT" | sed 's/^[0-9a-f]* [tTwW] //;t;d' > "$WORK/journal-symbols"
i=0
while [ $i -lt "$PAIRS" ]; do
  for k in with without; do
    flag=; [ $k = without ] && flag=--no-journal
    # shellcheck disable=SC2046
    perf record -q -F 2000 -o "$WORK/$k-$i.data" "$BUILD/vuko-job" edit "$WORK/in.wav" \
      "$WORK/out.wav" $(cat "$WORK/ops") $flag >/dev/null 2>&1
  done
  i=$((i + 1))
done
for k in with without; do
  for f in "$WORK/$k"-*.data; do
    perf report -i "$f" --no-children --sort sym -F sample,sym 2>/dev/null | grep -v '^#'
  done > "$WORK/$k.samples"
done
python3 - "$WORK" <<'PY'
import re, sys
work = sys.argv[1]
def name(sym):
    """A function's name without its namespace's mark and parameters."""
    return re.sub(r"\(.*", "", sym.replace("(anonymous namespace)::", ""))
names = {name(s) for s in open(f"{work}/journal-symbols").read().split("\n") if s}
def totals(kind):
    total, own, per = 0, 0, {}
    for line in open(f"{work}/{kind}.samples"):
        m = re.match(r"\s*(\d+)\s+\[[.k]\]\s+(.*\S)", line)
        if not m:
            continue
        n, sym = int(m.group(1)), name(m.group(2))
        total += n
        if sym in names:
            own += n
            per[sym] = per.get(sym, 0) + n
    return total, own, per
tw, ow, per = totals("with")
tn, _, _ = totals("without")
print(f"samples with the journal {tw}, without {tn}")
print(f"the journal's own functions: {ow} samples, {100 * ow / tw:.2f} % of the runs with it")
for sym, n in sorted(per.items(), key=lambda x: -x[1])[:8]:
    print(f"  {100 * n / tw:5.2f} %  {sym}")
PY

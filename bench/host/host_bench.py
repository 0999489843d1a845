#!/usr/bin/env python3
"""Whole-job timings of vuko-job (run on demand, not part of CTest).

  host_bench.py [BUILD_DIR] [--runs N] [--dir SCRATCH]

1. Opening does not depend on the file size: `vuko-job info` of a 4 GiB
   sparse raw file against a 1 MiB raw file (goal: within 1.2 x), and the
   accounted memory of the channel-set over the 4 GiB file against its
   cache plus 64 KiB.
2. Saving streams: `vuko-job convert` of a 10-minute 16-bit stereo raw file
   to raw against `sox -t raw -r 44100 -e signed -b 16 -c 2 IN -t raw OUT`
   (goal: within 1.25 x).

Runs alternate between the two sides; medians are reported.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def timed(cmd, env):
    start = time.perf_counter()
    result = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if result.returncode != 0:
        sys.exit("failed: %s\n%s" % (" ".join(cmd), result.stderr.decode(errors="replace")))
    return elapsed, result.stdout.decode()


def alternate(runs, sides, env, before=None):
    times = {name: [] for name, _ in sides}
    for _ in range(runs):
        for name, cmd in sides:
            if before:
                before()
            times[name].append(timed(cmd, env)[0])
    return {name: statistics.median(values) for name, values in times.items()}


def write_random(path, size, chunk=1 << 22):
    with open(path, "wb") as out:
        left = size
        while left:
            n = min(chunk, left)
            out.write(os.urandom(n))
            left -= n


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=os.path.join(os.path.dirname(__file__), "..", "..", "build-host"))
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--dir", default=None, help="scratch directory (default: a new one in /tmp)")
    args = parser.parse_args()

    job = os.path.abspath(os.path.join(args.build, "vuko-job"))
    if not os.access(job, os.X_OK):
        sys.exit("no vuko-job in %s" % args.build)
    scratch = tempfile.mkdtemp(prefix="vuko-bench-", dir=args.dir)
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", VUKO_CONFIG_DIR=os.path.join(scratch, "config"))
    try:
        # 1. info: 4 GiB sparse against 1 MiB
        big = os.path.join(scratch, "big.raw")
        small = os.path.join(scratch, "small.raw")
        with open(big, "wb") as f:
            f.truncate(4 << 30)
        write_random(small, 1 << 20)
        info = alternate(args.runs, [("1 MiB", [job, "info", small]), ("4 GiB", [job, "info", big])], env)
        ratio = info["4 GiB"] / info["1 MiB"]
        print("vuko-job info, median of %d: 1 MiB %.1f ms, 4 GiB %.1f ms, ratio %.3f (goal <= 1.2)"
              % (args.runs, info["1 MiB"] * 1e3, info["4 GiB"] * 1e3, ratio))
        _, report = timed([job, "info", big], env)
        m = re.search(r"memory: (-?\d+) bytes accounted for the channel-set, cache (\d+) bytes", report)
        accounted, cache = int(m.group(1)), int(m.group(2))
        print("channel-set over 4 GiB: %d bytes accounted, cache %d + 64 KiB = %d (goal: accounted <= that)"
              % (accounted, cache, cache + 65536))
        length = re.search(r"length: (\d+) samples", report).group(1)
        print("  (length %s samples per channel)" % length)

        # 2. convert: 10 minutes of 16-bit stereo at 44.1 kHz
        if not shutil.which("sox"):
            print("sox not found: convert comparison skipped")
            return
        src = os.path.join(scratch, "ten-minutes.raw")
        out_job = os.path.join(scratch, "out-job.raw")
        out_sox = os.path.join(scratch, "out-sox.raw")
        write_random(src, 600 * 44100 * 4)

        def remove_outputs():
            for path in (out_job, out_sox):
                if os.path.exists(path):
                    os.unlink(path)

        convert = alternate(args.runs, [
            ("sox", ["sox", "-t", "raw", "-r", "44100", "-e", "signed", "-b", "16", "-c", "2", src, "-t", "raw", out_sox]),
            ("vuko-job", [job, "convert", src, out_job, "--raw", "44100,16,2,signed", "--export", "RAW Export plugin"]),
        ], env, before=remove_outputs)
        timed([job, "convert", src, out_job, "--raw", "44100,16,2,signed", "--export", "RAW Export plugin"], env)
        same = open(src, "rb").read() == open(out_job, "rb").read()
        ratio = convert["vuko-job"] / convert["sox"]
        print("convert 10 min 16-bit stereo raw (%d bytes), median of %d: sox %.1f ms, vuko-job %.1f ms, "
              "ratio %.3f (goal <= 1.25); output identical: %s"
              % (os.path.getsize(src), args.runs, convert["sox"] * 1e3, convert["vuko-job"] * 1e3, ratio, same))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()

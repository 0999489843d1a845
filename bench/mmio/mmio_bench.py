#!/usr/bin/env python3
"""Whole-job timings of the MMIO plugins through vuko-job (run on demand,
not part of CTest).

  mmio_bench.py [BUILD_DIR] [--runs N] [--dir SCRATCH]

1. Saving streams: `vuko-job convert` of a 10-minute 16-bit stereo WAV to
   WAV (MMIO import and export, chosen automatically) against
   `sox IN.wav OUT.wav` (goal: within 1.25 x); also against sox followed by
   a sync of its output (the job runner syncs the saved file), and the
   processor times.
2. Opening does not depend on the length: `vuko-job info` of a 4 GiB RF64
   file (header, then a sparse extension) against a 1 MiB RF64 file
   (goal: within 1.2 x).

Runs alternate between the sides (in rotating order); medians are reported. The build
needs vuko-job and the imp_mmio / exp_mmio plugins in its Plugins folder.
"""
import argparse
import os
import resource
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time


def timed(cmd, env, sync=None):
    """Wall time (and processor time of the child) of one run; with sync, the
    named output is synced to disk as part of the run."""
    start = time.perf_counter()
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    result = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if sync:
        fd = os.open(sync, os.O_RDONLY)
        os.fsync(fd)
        os.close(fd)
    elapsed = time.perf_counter() - start
    if result.returncode != 0:
        sys.exit("failed: %s\n%s" % (" ".join(cmd), result.stderr.decode(errors="replace")))
    cpu = after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime
    return elapsed, result.stdout.decode(errors="replace"), cpu


def alternate(runs, sides, env, before=None):
    """Medians of wall and processor times; the order of the sides rotates
    from run to run, so that none always follows the same other side's
    writes."""
    times = {side[0]: [] for side in sides}
    cpus = {side[0]: [] for side in sides}
    for i in range(runs):
        for name, cmd, *sync in sides[i % len(sides):] + sides[:i % len(sides)]:
            if before:
                before()
            elapsed, _, cpu = timed(cmd, env, sync[0] if sync else None)
            times[name].append(elapsed)
            cpus[name].append(cpu)
    return ({name: statistics.median(v) for name, v in times.items()},
            {name: statistics.median(v) for name, v in cpus.items()})


def fmt_chunk(channels, rate, bits):
    block = channels * bits // 8
    return b"fmt " + struct.pack("<IHHIIHH", 16, 1, channels, rate, rate * block, block, bits)


def write_wav(path, pcm, channels=2, rate=44100, bits=16):
    with open(path, "wb") as out:
        out.write(b"RIFF" + struct.pack("<I", 4 + 24 + 8 + len(pcm)) + b"WAVE")
        out.write(fmt_chunk(channels, rate, bits))
        out.write(b"data" + struct.pack("<I", len(pcm)))
        out.write(pcm)


def write_rf64(path, data_bytes, sparse, channels=2, rate=44100, bits=16):
    """RF64 with a ds64 chunk; the data is random or, when sparse, a hole."""
    block = channels * bits // 8
    header = bytearray(b"RF64" + struct.pack("<I", 0xFFFFFFFF) + b"WAVE")
    ds64 = struct.pack("<QQQI", 0, data_bytes, data_bytes // block, 0)
    header += b"ds64" + struct.pack("<I", len(ds64)) + ds64
    header += fmt_chunk(channels, rate, bits)
    header += b"data" + struct.pack("<I", 0xFFFFFFFF)
    struct.pack_into("<Q", header, 20, len(header) + data_bytes - 8)
    with open(path, "wb") as out:
        out.write(header)
        if sparse:
            out.truncate(len(header) + data_bytes)
        else:
            out.write(os.urandom(data_bytes))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?",
                        default=os.path.join(os.path.dirname(__file__), "..", "..", "build-mmio"))
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--dir", default=None, help="scratch directory (default: a new one in /tmp)")
    args = parser.parse_args()

    job = os.path.abspath(os.path.join(args.build, "vuko-job"))
    if not os.access(job, os.X_OK):
        sys.exit("no vuko-job in %s" % args.build)
    scratch = tempfile.mkdtemp(prefix="vuko-mmio-bench-", dir=args.dir)
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", VUKO_CONFIG_DIR=os.path.join(scratch, "config"))
    try:
        # 1. convert: 10 minutes of 16-bit stereo at 44.1 kHz, WAV to WAV
        if shutil.which("sox"):
            src = os.path.join(scratch, "ten-minutes.wav")
            out_job = os.path.join(scratch, "out-job.wav")
            out_sox = os.path.join(scratch, "out-sox.wav")
            write_wav(src, os.urandom(600 * 44100 * 4))

            def remove_outputs():
                for path in (out_job, out_sox):
                    if os.path.exists(path):
                        os.unlink(path)

            _, report, _ = timed([job, "info", src], env)
            if "plugin: MMIO Import plugin" not in report:
                sys.exit("the WAV did not open through the MMIO import:\n" + report)
            # vuko-job syncs the saved file before it replaces the target;
            # "sox+sync" is sox with that sync added, for comparison
            convert, cpu = alternate(args.runs, [
                ("sox", ["sox", src, out_sox]),
                ("vuko-job", [job, "convert", src, out_job]),
                ("sox+sync", ["sox", src, out_sox], out_sox),
            ], env, before=remove_outputs)
            timed([job, "convert", src, out_job], env)
            timed(["sox", src, out_sox], env)
            same = subprocess.run(["cmp", "-s", out_job, out_sox]).returncode == 0
            ratio = convert["vuko-job"] / convert["sox"]
            print("convert 10 min 16-bit stereo WAV (%d bytes), median of %d: sox %.1f ms, "
                  "vuko-job %.1f ms, ratio %.3f (goal <= 1.25); outputs identical: %s"
                  % (os.path.getsize(src), args.runs, convert["sox"] * 1e3,
                     convert["vuko-job"] * 1e3, ratio, same))
            print("  sox with a sync of its output %.1f ms (vuko-job / that: %.3f); processor "
                  "time: sox %.1f ms, vuko-job %.1f ms (ratio %.3f)"
                  % (convert["sox+sync"] * 1e3, convert["vuko-job"] / convert["sox+sync"],
                     cpu["sox"] * 1e3, cpu["vuko-job"] * 1e3, cpu["vuko-job"] / cpu["sox"]))
        else:
            print("sox not found: convert comparison skipped")

        # 2. info: 4 GiB sparse RF64 against 1 MiB RF64
        big = os.path.join(scratch, "big.rf64")
        small = os.path.join(scratch, "small.rf64")
        write_rf64(big, 4 << 30, sparse=True)
        write_rf64(small, 1 << 20, sparse=False)
        for path in (big, small):
            _, report, _ = timed([job, "info", path], env)
            if "key: FourCC = RF64" not in report:
                sys.exit("%s did not open through the MMIO import:\n%s" % (path, report))
        info, _ = alternate(args.runs, [("1 MiB", [job, "info", small]), ("4 GiB", [job, "info", big])], env)
        ratio = info["4 GiB"] / info["1 MiB"]
        print("vuko-job info RF64, median of %d: 1 MiB %.1f ms, 4 GiB %.1f ms, ratio %.3f (goal <= 1.2)"
              % (args.runs, info["1 MiB"] * 1e3, info["4 GiB"] * 1e3, ratio))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()

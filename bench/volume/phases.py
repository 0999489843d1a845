#!/usr/bin/env python3
"""Where the time of one `vuko-job volume IN OUT 50` goes: the times of its
phases from its log (open, volume, save, sync and rename, exit) and, once a
second, the system's dirty and write-back memory (/proc/vmstat), which show
when the kernel writes the scratch file and the output to the disk.

    bench/volume/phases.py BUILD_DIR IN.wav [vuko-job options, e.g. --no-journal]

The output file is written beside IN and removed; the configuration and
cache folders are temporary ones of this run.
"""
import os
import subprocess
import sys
import tempfile
import threading
import time

PHASES = (
    ("[DoPopupMenuAction] : Enter", "opened, volume starts"),
    ("Returning result", "volume done"),
    ("[SaveChannelSetToOpenHandle] : Done", "save written"),
    ("Channel-set now reads", "save synced and renamed"),
    ("[Worker] : Shutting down", "shutdown starts"),
)


def vmstat():
    values = {}
    with open("/proc/vmstat") as f:
        for line in f:
            key, value = line.split()
            if key in ("nr_dirty", "nr_writeback", "nr_written"):
                values[key] = int(value)
    return values


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    job = os.path.join(sys.argv[1], "vuko-job")
    source = sys.argv[2]
    target = source + ".phases-out.wav"
    with tempfile.TemporaryDirectory() as work:
        env = dict(os.environ, VUKO_CONFIG_DIR=work + "/config", VUKO_CACHE_DIR=work + "/cache",
                   QT_QPA_PLATFORM="offscreen")
        os.makedirs(env["VUKO_CONFIG_DIR"])
        samples, done = [], threading.Event()
        t0 = time.time()

        def sample():
            while not done.is_set():
                samples.append((time.time() - t0, vmstat()))
                done.wait(1.0)

        sampler = threading.Thread(target=sample)
        sampler.start()
        written0 = vmstat()["nr_written"]
        proc = subprocess.Popen([job, "volume", source, target, "50", "--log"] + sys.argv[3:],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
        marks = []
        for line in proc.stderr:
            for key, name in PHASES:
                if key in line and name not in [m[1] for m in marks]:
                    marks.append((time.time() - t0, name))
        report, _ = proc.communicate()
        marks.append((time.time() - t0, "exited (%d)" % proc.returncode))
        done.set()
        sampler.join()
        if os.path.exists(target):
            os.remove(target)
    for t, name in marks:
        print("%7.2f s  %s" % (t, name))
    print("written to disk by the system meanwhile: %.0f MB" %
          ((vmstat()["nr_written"] - written0) * 4096 / 1e6))
    for t, v in samples:
        print("  %5.1f s  dirty %5d MB  write-back %5d MB" %
              (t, v["nr_dirty"] * 4096 // 10**6, v["nr_writeback"] * 4096 // 10**6))
    print(report.strip())


if __name__ == "__main__":
    main()

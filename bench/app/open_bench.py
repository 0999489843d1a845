#!/usr/bin/env python3
"""Opening a file with many channels against one with a single channel.

Makes two 16-bit 44.1 kHz WAV files of the same length with sox, one with 1
channel and one with 8, and runs BUILD/Vuko FILE on each, alternating
(QT_QPA_PLATFORM=offscreen, a fresh VUKO_CONFIG_DIR, VUKO_TEST_QUIT_WHEN_LOADED=1
so that it closes itself once the open is done). Every log line is stamped as
it arrives; the open is the time from "[Worker] : Opening file [" to the
main window's "[MainWindowProc] : WM_QUIT!", which the interface thread
reaches once the finished job's close request comes after the events the open
queued: the import, the channel-set with its window and one window per
channel, their first drawing. The shutdown that follows is left out.
Reports the medians and the ratio of 8 channels to 1.

Usage: open_bench.py BUILD_DIR [RUNS] [SECONDS]
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time


def open_once(vuko, path):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", VUKO_TEST_QUIT_WHEN_LOADED="1")
    with tempfile.TemporaryDirectory() as config:
        env["VUKO_CONFIG_DIR"] = config
        start = time.perf_counter()
        opened = done = None
        channels = 0
        proc = subprocess.Popen([vuko, path], stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, env=env)
        for raw in proc.stdout:
            now = time.perf_counter() - start
            line = raw.decode(errors="replace")
            if line.startswith("[Worker] : Opening file ["):
                opened = now
            elif line.startswith("[VukoHelper] : CreateChannel: Done"):
                channels += 1
            elif line.startswith("[MainWindowProc] : WM_QUIT!") and opened is not None:
                done = now
        proc.wait()
        if proc.returncode != 0 or opened is None or done is None:
            raise RuntimeError("run failed: rc=%d" % proc.returncode)
        return done - opened, channels


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    vuko = os.path.join(sys.argv[1], "Vuko")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 15
    seconds = sys.argv[3] if len(sys.argv) > 3 else "60"
    with tempfile.TemporaryDirectory() as work:
        files = {}
        for channels in (1, 8):
            files[channels] = os.path.join(work, "c%d.wav" % channels)
            subprocess.run(["sox", "-n", "-r", "44100", "-b", "16", "-c", str(channels),
                            files[channels], "synth", seconds, "sine", "440", "vol", "0.5"],
                           check=True)
        times = {1: [], 8: []}
        for _ in range(runs):
            for channels in (1, 8):
                elapsed, windows = open_once(vuko, files[channels])
                if windows != channels:
                    raise RuntimeError("%d channel windows for %d channels" % (windows, channels))
                times[channels].append(elapsed)
    one = statistics.median(times[1]) * 1000
    eight = statistics.median(times[8]) * 1000
    print("runs: %d, %s s of 16-bit 44.1 kHz WAV" % (runs, seconds))
    print("open of 1 channel   %7.1f ms" % one)
    print("open of 8 channels  %7.1f ms" % eight)
    print("ratio 8 : 1         %7.2f" % (eight / one))
    return 0


if __name__ == "__main__":
    sys.exit(main())

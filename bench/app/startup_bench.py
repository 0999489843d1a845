#!/usr/bin/env python3
"""Start-up time of the Vuko program without a display.

Runs BUILD/Vuko repeatedly (QT_QPA_PLATFORM=offscreen, a fresh VUKO_CONFIG_DIR,
VUKO_TEST_QUIT_WHEN_LOADED=1 so that it closes itself once the plugins are
loaded) and stamps every log line as it arrives. Reports the medians of:
  window shown    spawn -> "[PMThread] : Reached WinProcessDlg"
  plugins loaded  spawn -> "Menu items configured!" (all plugins of
                  BUILD/Plugins loaded and initialised, menus filled)
  whole run       spawn -> exit (includes the shutdown)
and, for comparison in the same run, the spawn of /bin/true.

Usage: startup_bench.py BUILD_DIR [RUNS]
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time


def run_once(vuko):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", VUKO_TEST_QUIT_WHEN_LOADED="1")
    with tempfile.TemporaryDirectory() as config:
        env["VUKO_CONFIG_DIR"] = config
        marks = {}
        start = time.perf_counter()
        proc = subprocess.Popen([vuko], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
        plugins = 0
        for raw in proc.stdout:
            now = time.perf_counter() - start
            line = raw.decode(errors="replace")
            if line.startswith("[PMThread] : Reached WinProcessDlg"):
                marks.setdefault("shown", now)
            elif "Found Plugin:" in line:
                plugins += 1
            elif line.startswith("Menu items configured!"):
                marks.setdefault("loaded", now)
        proc.wait()
        marks["total"] = time.perf_counter() - start
        return marks, plugins, proc.returncode


def spawn_true():
    start = time.perf_counter()
    subprocess.run(["/bin/true"])
    return time.perf_counter() - start


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    vuko = os.path.join(sys.argv[1], "Vuko")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    results, baseline, plugins = [], [], 0
    for _ in range(runs):
        marks, plugins, rc = run_once(vuko)
        if rc != 0 or "loaded" not in marks:
            print("run failed, exit code", rc)
            return 1
        results.append(marks)
        baseline.append(spawn_true())
    ms = lambda key: statistics.median(r[key] for r in results) * 1000
    print(f"runs: {runs}, plugins loaded: {plugins}")
    print(f"window shown   : {ms('shown'):7.1f} ms (median)")
    print(f"plugins loaded : {ms('loaded'):7.1f} ms (median)")
    print(f"whole run      : {ms('total'):7.1f} ms (median)")
    print(f"spawn /bin/true: {statistics.median(baseline) * 1000:7.1f} ms (median)")
    return 0


if __name__ == "__main__":
    sys.exit(main())

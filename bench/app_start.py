#!/usr/bin/env python3
"""Start-up benchmark: halvex against a minimal Qt Quick window, started the same way.

Each program is started RUNS times, alternating, on the same display (the current one,
or the offscreen platform when there is none). For every start it measures the time
from the start of the process to the line that reports the first drawn frame, and the
resident memory (VmRSS) at that moment plus a short settle. Prints the medians and the
ratios halvex / minimal, with each program's spread (lowest-highest).
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

MARKER = b"window shown with its first frame"
SETTLE_S = 0.3
LIMIT_S = 30.0


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def one_start(argv, env):
    started = time.monotonic()
    child = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        while True:
            line = child.stderr.readline()
            if not line:
                raise RuntimeError(f"{argv[0]} ended before its first frame")
            if MARKER in line:
                first_frame = time.monotonic() - started
                break
            if time.monotonic() - started > LIMIT_S:
                raise RuntimeError(f"{argv[0]} drew no frame within {LIMIT_S} s")
        time.sleep(SETTLE_S)
        return first_frame, rss_kib(child.pid)
    finally:
        child.terminate()
        try:
            child.wait(timeout=5)
        except subprocess.TimeoutExpired:
            child.kill()
            child.wait()


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/linux")
    runs = int(os.environ.get("BENCH_RUNS", "7"))
    work = tempfile.mkdtemp(prefix="halvex-bench-")
    env = dict(os.environ)
    if not env.get("DISPLAY") and not env.get("WAYLAND_DISPLAY"):
        env["QT_QPA_PLATFORM"] = "offscreen"
    # A private home for everything halvex keeps, and a provider address where nothing
    # listens, so no start waits on a network or finds an earlier instance.
    env.update({
        "XDG_RUNTIME_DIR": work, "XDG_CONFIG_HOME": work, "XDG_DATA_HOME": work,
        "XDG_CACHE_HOME": work, "HALVEX_DATA_DIR": work, "HALVEX_PIPE": f"{work}/service.sock",
        "HALVEX_API_BASE_URL": "http://127.0.0.1:9/api",
    })
    os.chmod(work, 0o700)
    programs = {
        "halvex": [f"{build}/bin/halvex"],
        "minimal": [f"{build}/bin/bench-minimal-window"],
    }
    results = {name: [] for name in programs}
    try:
        for _ in range(runs):
            for name, argv in programs.items():
                results[name].append(one_start(argv, env))
    finally:
        shutil.rmtree(work, ignore_errors=True)

    medians = {}
    print(f"platform: {env.get('QT_QPA_PLATFORM', 'display ' + env.get('DISPLAY', ''))}, {runs} starts each")
    for name, samples in results.items():
        starts = [s[0] * 1000 for s in samples]
        rsss = [s[1] / 1024 for s in samples]
        start, rss = statistics.median(starts), statistics.median(rsss)
        medians[name] = (start, rss)
        # The spread shows a noisy run as such: a wide one on a loaded machine.
        print(f"{name:8s} first frame {start:7.1f} ms ({min(starts):.0f}-{max(starts):.0f})"
              f"   resident {rss:6.1f} MiB ({min(rsss):.1f}-{max(rsss):.1f})")
    h, m = medians["halvex"], medians["minimal"]
    print(f"ratio    first frame {h[0] / m[0]:7.2f} x    resident {h[1] / m[1]:6.2f} x"
          "   (aim: at most 1.2 x and 1.2 x)")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Cold start of Halvorn: time from launch to its first mapped window (the runner's own, still
bare), to the first page the router shows (its "[router] location" line), and 5 s later its
resident and proportional memory and the count of shared libraries it maps, as medians over
repeated runs on a private Xvfb display with openbox.

    runner/tools/start_bench.py build/dev/bin/Halvorn [--runs 7] [--settle 5]

Other desktop clients can be measured the same way for comparison (by window class where their
legacy window name is not their own):
    runner/tools/start_bench.py /usr/bin/nheko --window-name nheko
    runner/tools/start_bench.py /usr/bin/quaternion --window-class quaternion
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time


def start_display():
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    display = ":" + xvfb.stdout.readline().decode().strip()
    wm = subprocess.Popen(["openbox"], env=dict(os.environ, DISPLAY=display),
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.5)
    return display, [wm, xvfb]


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def shared_libraries(pid):
    """Distinct shared objects mapped (the program's own file and data files left out)."""
    seen = set()
    with open(f"/proc/{pid}/maps") as f:
        for line in f:
            path = line.split(None, 5)[5].strip() if len(line.split(None, 5)) > 5 else ""
            if ".so" in os.path.basename(path):
                seen.add(path)
    return len(seen)


def one_run(program, search, display, settle):
    home = tempfile.mkdtemp(prefix="halvorn-bench-")
    run_dir = os.path.join(home, "run")
    os.makedirs(run_dir, mode=0o700)
    env = dict(os.environ, DISPLAY=display, XDG_RUNTIME_DIR=run_dir,
               XDG_DATA_HOME=os.path.join(home, "data"), XDG_CONFIG_HOME=os.path.join(home, "config"))
    env.pop("QT_QPA_PLATFORM", None)
    started = time.monotonic()
    proc = subprocess.Popen([program], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    routed = {}
    routed_seen = threading.Event()

    def read_output():
        # Drained to the end, so a full pipe never stalls the program.
        for line in proc.stdout:
            if not routed_seen.is_set() and b"[router] location " in line:
                routed["ms"] = (time.monotonic() - started) * 1000
                routed_seen.set()

    reader = threading.Thread(target=read_output, daemon=True)
    reader.start()
    # xdotool's own --sync looks every half second, which rounds every start up to that step.
    while subprocess.run(["xdotool", "search", "--onlyvisible"] + search, env=env,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
        if time.monotonic() - started > 60:
            raise RuntimeError("no window within a minute")
        time.sleep(0.005)
    mapped_ms = (time.monotonic() - started) * 1000
    # Only Halvorn writes the router's line; the others are measured from their window on.
    if os.path.basename(program) == "Halvorn":
        routed_seen.wait(60)
    time.sleep(settle)
    rss, pss, libs = rss_kib(proc.pid), pss_kib(proc.pid), shared_libraries(proc.pid)
    proc.kill()
    proc.wait()
    reader.join(5)
    shutil.rmtree(home, ignore_errors=True)
    return mapped_ms, routed.get("ms"), rss, pss, libs


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--settle", type=float, default=5.0)
    parser.add_argument("--window-name", default="^Halvorn$")
    parser.add_argument("--window-class", help="find the window by its class instead of its name")
    args = parser.parse_args()
    for tool in ("Xvfb", "openbox", "xdotool"):
        if not shutil.which(tool):
            sys.exit(f"needs {tool}")
    display, helpers = start_display()
    try:
        search = ["--class", args.window_class] if args.window_class else ["--name", args.window_name]
        one_run(args.program, search, display, 0)  # warm the page cache: "cold" is a fresh process
        results = [one_run(args.program, search, display, args.settle) for _ in range(args.runs)]
    finally:
        for p in helpers:
            p.kill()
            p.wait()
    mapped = statistics.median(r[0] for r in results)
    routed_runs = [r[1] for r in results if r[1] is not None]
    rss = statistics.median(r[2] for r in results)
    pss = statistics.median(r[3] for r in results)
    libs = statistics.median(r[4] for r in results)
    # Programs without the router's line (other clients) report the window alone.
    routed = f", first routed page {statistics.median(routed_runs):.0f} ms" if routed_runs else ""
    print(f"{os.path.basename(args.program)}: first window {mapped:.0f} ms{routed}, resident {rss / 1024:.1f} MiB, "
          f"proportional {pss / 1024:.1f} MiB, {libs:.0f} shared libraries (medians of {args.runs} runs)")


if __name__ == "__main__":
    main()

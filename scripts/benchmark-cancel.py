#!/usr/bin/python3
"""How long a cancel takes to stop a run, stage by stage.

    PYTHONPATH=build/python scripts/benchmark-cancel.py CLOUD [--step SECONDS] [--threads N]

Runs tessela.reconstruct on the cloud once to the end, recording when each stage starts, then again
and again with a progress callback that returns False at an increasing time (every --step seconds,
from half a step into the run to its end). For each try it prints the stage the run was in when the
callback asked it to stop and how long the run took to raise tessela.Cancelled after that. The
callback is called five times a second, so the time from the request to the callback's call is
not part of the figure; the figure is what a user waits after saying stop.
"""
import argparse
import time

import tessela


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("cloud")
    parser.add_argument("--step", type=float, default=1.0)
    parser.add_argument("--threads", type=int, default=0)
    arguments = parser.parse_args()

    cloud = tessela.read(arguments.cloud)
    points = cloud.vertices

    stages = []

    def record(stage, fraction):
        if not stages or stages[-1][1] != stage:
            stages.append((time.monotonic(), stage))
        return True

    start = time.monotonic()
    tessela.reconstruct(points, threads=arguments.threads, progress=record)
    whole = time.monotonic() - start
    print("whole run %.2f s, %d points" % (whole, len(points)))

    worst = 0.0
    print("%8s  %-40s %9s" % ("stop at", "stage", "latency"))
    at = arguments.step / 2
    while at < whole:
        asked = {}

        def stop(stage, fraction):
            now = time.monotonic()
            if now - begin >= at:
                asked.setdefault("time", now)
                asked.setdefault("stage", stage)
                return False
            return True

        begin = time.monotonic()
        try:
            tessela.reconstruct(points, threads=arguments.threads, progress=stop)
            print("%8.2f  %-40s %9s" % (at, "(finished before the stop)", "-"))
        except tessela.Cancelled:
            latency = time.monotonic() - asked["time"]
            worst = max(worst, latency)
            print("%8.2f  %-40s %8.3fs" % (at, asked["stage"][:40], latency))
        at += arguments.step
    print("longest wait after a stop: %.3f s" % worst)


if __name__ == "__main__":
    main()

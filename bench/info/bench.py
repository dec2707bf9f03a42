#!/usr/bin/env python3
"""How long `tempvmgi info` takes against lsdvd on the same titles, measured side by side.

For each sample disc, the disc is extracted once into a scratch folder, which lsdvd reads as the
finalised DVD it is; then `tempvmgi info IMAGE` and `lsdvd FOLDER` run in turn, RUNS times each,
and their medians and best runs are compared (target: info within 3 x lsdvd's time). A
measurement, not a test: a shared machine's load moves it from run to run.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def timed(command):
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--runs", type=int, default=50)
    args = parser.parse_args()
    tool = os.path.join(args.build, "bin", "tempvmgi")
    sample = os.path.join(args.build, "sample")
    images = sorted(f for f in os.listdir(sample) if f.endswith(".img"))
    if not images:
        sys.exit(f"no sample discs in {sample}: run make sample first")
    worst = 0.0
    with tempfile.TemporaryDirectory() as scratch:
        for name in images:
            image = os.path.join(sample, name)
            folder = os.path.join(scratch, name)
            subprocess.run([tool, "extract", image, folder, "--progress", "never"], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            info, lsdvd = [], []
            for _ in range(args.runs):
                info.append(timed([tool, "info", image]))
                lsdvd.append(timed(["lsdvd", folder]))
            ratio = statistics.median(info) / statistics.median(lsdvd)
            worst = max(worst, ratio)
            print(f"{name}: info median {statistics.median(info) * 1000:.1f} ms "
                  f"(best {min(info) * 1000:.1f}), lsdvd median "
                  f"{statistics.median(lsdvd) * 1000:.1f} ms (best {min(lsdvd) * 1000:.1f}); "
                  f"info / lsdvd {ratio:.2f} by the medians, "
                  f"{min(info) / min(lsdvd):.2f} by the best runs")
    print(f"largest ratio by the medians {worst:.2f} (target at most 3)")
    return 0 if worst <= 3 else 1


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Export speed against extraction speed, measured side by side in one run.

Makes (once, then reuses) a sample recorder disc with one title of SECONDS of PAL video with
the sample disc maker, then, with the image in the page cache, runs alternately and several
times each:

  tempvmgi export IMAGE out --titles 1            (Matroska, our own writer)
  tempvmgi export IMAGE out --titles 1 --format mpg
  tempvmgi extract IMAGE out                      (every file of the disc)

and reports each one's best throughput in bytes of the disc read per second, and the ratio of
each export to the extraction (target: at least 0.8).

    bench/export/bench.py [--seconds 300] [--runs 3] [--video testsrc2]
                          [--dir /dev/shm/tempvmgi-export-bench]
"""
import argparse
import importlib.machinery
import json
import os
import shutil
import statistics
import subprocess
import sys
import types

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")


def load(name, path):
    """A Python file without the .py suffix (the sample disc maker), as a module."""
    module = types.ModuleType(name)
    module.__file__ = path
    importlib.machinery.SourceFileLoader(name, path).exec_module(module)
    return module


# The extraction benchmark's way of running a child and measuring it alone.
extract_bench = load("extract_bench", os.path.join(ROOT, "bench", "extract", "bench.py"))
maker = load("make_sample_disc", os.path.join(ROOT, "tools", "make-sample-disc"))

BENCH_XML = """<dvdauthor dest="{dest}">
  <vmgm />
  <titleset>
    <titles>
      <video format="pal" aspect="4:3" />
      <audio lang="en" />
      <audio lang="de" />
      <pgc>
        <vob file="{clips}/long.mpg" chapters="0,1:00,2:00,3:00,4:00" />
      </pgc>
    </titles>
  </titleset>
</dvdauthor>
"""


# The picture the title shows by default: testsrc2 moves enough for the encoder to spend the
# 2 Mbit/s it is given; testsrc, nearly still, comes to 0.9 Mbit/s, as a long-play recording.
VIDEO = "testsrc2"


def make_disc(folder, seconds, video):
    manifest = os.path.join(folder, "manifest.json")
    if os.path.exists(manifest):
        with open(manifest) as f:
            made = json.load(f)
            if made.get("bench_seconds") == seconds and made.get("bench_video") == video:
                return
    maker.DISCS["bench"] = (
        {"long": (seconds, video, [("ac3", 440), ("mp2", 660)])}, BENCH_XML)
    print(f"making a disc with a {seconds} s title in {folder} ...", flush=True)
    shutil.rmtree(folder, ignore_errors=True)
    if maker.main([folder, "--disc", "bench"]) != 0:
        sys.exit("the sample disc maker failed")
    with open(manifest) as f:
        data = json.load(f)
    data["bench_seconds"] = seconds
    data["bench_video"] = video
    with open(manifest, "w") as f:
        json.dump(data, f)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=int, default=300)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--video", default=VIDEO,
                        help="the ffmpeg test source the title shows (testsrc2, testsrc)")
    parser.add_argument("--dir", default="/dev/shm/tempvmgi-export-bench")
    parser.add_argument("--tool", default=os.path.join(ROOT, "build", "bin", "tempvmgi"))
    args = parser.parse_args()

    extract_bench.adopt_orphans()
    disc = os.path.join(args.dir, "disc")
    make_disc(disc, args.seconds, args.video)
    image = os.path.join(disc, "sample-trackend.img")
    subprocess.run(["cat", image], check=True, stdout=subprocess.DEVNULL)  # into the page cache
    info = json.loads(subprocess.run([args.tool, "info", "--json", image], check=True,
                                     capture_output=True, text=True).stdout)
    title_bytes = sum(e["bytes"] for e in info["titles"][0]["extents"])

    out = os.path.join(args.dir, "out")
    commands = {
        "export mkv": [args.tool, "export", image, out, "--titles", "1", "--progress", "never"],
        "export mpg": [args.tool, "export", image, out, "--titles", "1", "--format", "mpg",
                       "--progress", "never"],
        "extract": [args.tool, "extract", image, out, "--progress", "never"],
    }
    times = {name: [] for name in commands}
    peak = {name: 0 for name in commands}
    extracted = 0
    for _ in range(args.runs):
        for name, argv in commands.items():
            shutil.rmtree(out, ignore_errors=True)
            seconds, kib = extract_bench.run(argv)
            times[name].append(seconds)
            peak[name] = max(peak[name], kib)
            if name == "extract":
                extracted = sum(os.path.getsize(os.path.join(out, "VIDEO_TS", f))
                                for f in os.listdir(os.path.join(out, "VIDEO_TS")))
    shutil.rmtree(out, ignore_errors=True)

    mib = 1024 * 1024
    size = {"export mkv": title_bytes, "export mpg": title_bytes, "extract": extracted}
    rate = {name: size[name] / min(times[name]) for name in commands}
    # The medians as well: on a shared machine the best runs of several threads and of one can
    # come from different moments.
    median = {name: size[name] / statistics.median(times[name]) for name in commands}
    print(f"title            {args.seconds} s, {title_bytes / mib:.0f} MiB of cells; "
          f"the disc's files {extracted / mib:.0f} MiB")
    for name in commands:
        print(f"tempvmgi {name:11} {rate[name] / mib:7.0f} MiB/s  (best of {args.runs}; median "
              f"{median[name] / mib:.0f} MiB/s; peak memory {peak[name] / 1024:.1f} MiB)")
    ratios = {name: rate[name] / rate["extract"] for name in ("export mkv", "export mpg")}
    for name, ratio in ratios.items():
        print(f"ratio {name:10} {ratio:.2f} of extract (target at least 0.8); by the medians "
              f"{median[name] / median['extract']:.2f}")
    return 0 if min(ratios.values()) >= 0.8 else 1


if __name__ == "__main__":
    sys.exit(main())

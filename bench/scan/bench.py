#!/usr/bin/env python3
"""Scan speed and memory, measured side by side with cat in one run.

Makes an image of a disc of SIZE_MB (default 4482, a single-layer DVD's 4.7 GB) without the
recorder's record: a navigation pack every VOBU_SECTORS sectors (default 200, a VOBU of half a
second at 6.5 Mbit/s), random bytes between them and one title set's information file and
backup that name nothing on the image. With the image in the page cache it runs, alternating and
several times each:

  tempvmgi info IMAGE     the plug-in finds no record, the scan reads every sector, finds no
                          title set, and the navigation packs make recordings that no file
                          names (status 0);
  cat IMAGE > /dev/null   the same bytes read by cat.

Reports the best and the median throughput of each, their ratio (target: tempvmgi at least 0.8
x cat) and the peak resident memory of the tempvmgi process (target under 64 MiB).

    bench/scan/bench.py [--size-mb 4482] [--vobu-sectors 200] [--runs 3]
                        [--dir /dev/shm/tempvmgi-scan-bench] [--tool build/bin/tempvmgi] [--keep]
"""
import argparse
import importlib.machinery
import os
import shutil
import statistics
import subprocess
import sys
import types

SECTOR = 2048


HERE = os.path.dirname(os.path.abspath(__file__))


def load(name, path):
    """A Python file as a module, by its path."""
    module = types.ModuleType(name)
    module.__file__ = path
    importlib.machinery.SourceFileLoader(name, path).exec_module(module)
    return module


def nav_pack(sector):
    """A navigation pack's sector: pack header, system header, PCI and DSI packets."""
    s = bytearray(SECTOR)
    s[0:5] = b"\x00\x00\x01\xba\x44"
    s[0x0E:0x12] = b"\x00\x00\x01\xbb"
    s[0x26:0x2D] = b"\x00\x00\x01\xbf\x03\xd4\x00"
    s[0x400:0x407] = b"\x00\x00\x01\xbf\x03\xfa\x01"
    s[0x407 + 4:0x407 + 8] = sector.to_bytes(4, "big")  # DSI nv_pck_lbn
    return bytes(s)


def make_image(path, sectors, vobu):
    chunk_sectors = 512
    noise = bytearray(os.urandom(chunk_sectors * SECTOR))
    # Random bytes never begin a sector with a start code or a signature by chance here.
    for i in range(chunk_sectors):
        noise[i * SECTOR] = 0xFF
    # A title set's information file whose title video objects would lie past the image's end.
    ifo = bytearray(SECTOR)
    ifo[0:12] = b"DVDVIDEO-VTS"
    ifo[12:16] = (sectors * 2).to_bytes(4, "big")
    with open(path + ".part", "wb") as out:
        s = 0
        while s < sectors:
            n = min(chunk_sectors, sectors - s)
            block = bytearray(noise[:n * SECTOR])
            for i in range(n):
                if (s + i) % vobu == 0:
                    block[i * SECTOR:(i + 1) * SECTOR] = nav_pack(s + i)
                elif s + i == 1024:
                    block[i * SECTOR:(i + 1) * SECTOR] = ifo
            out.write(block)
            s += n
    os.replace(path + ".part", path)


# The extraction benchmark's way of running a child and measuring it alone.
extract_bench = load("extract_bench", os.path.join(HERE, "..", "extract", "bench.py"))


def run(argv, expect=0):
    return extract_bench.run(argv, expect, quiet=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size-mb", type=int, default=4482)
    parser.add_argument("--vobu-sectors", type=int, default=200)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--dir", default="/dev/shm/tempvmgi-scan-bench")
    parser.add_argument("--tool", default=os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "..", "build", "bin", "tempvmgi"))
    parser.add_argument("--keep", action="store_true", help="keep the image for the next run")
    args = parser.parse_args()

    extract_bench.adopt_orphans()
    floor_kib = run(["true"])[1]
    os.makedirs(args.dir, exist_ok=True)
    image = os.path.join(args.dir, "disc.img")
    sectors = args.size_mb * 1024 * 1024 // SECTOR
    if not os.path.exists(image) or os.path.getsize(image) != sectors * SECTOR:
        print(f"making a {args.size_mb} MiB image in {image} ...", flush=True)
        make_image(image, sectors, args.vobu_sectors)
    size = os.path.getsize(image)
    subprocess.run(["cat", image], check=True, stdout=subprocess.DEVNULL)  # into the page cache

    times = {"tempvmgi": [], "cat": []}
    peak_kib = 0
    try:
        for _ in range(args.runs):
            seconds, kib = run([args.tool, "info", image])
            times["tempvmgi"].append(seconds)
            peak_kib = max(peak_kib, kib)
            times["cat"].append(run(["sh", "-c", 'cat "$1" > /dev/null', "cat", image])[0])
    finally:
        if not args.keep:
            shutil.rmtree(args.dir, ignore_errors=True)

    mib = 1024 * 1024
    best = {name: size / min(t) for name, t in times.items()}
    median = {name: size / statistics.median(t) for name, t in times.items()}
    print(f"image            {size / mib:.0f} MiB, a navigation pack every {args.vobu_sectors} "
          f"sectors")
    for name in times:
        label = "tempvmgi scan" if name == "tempvmgi" else "cat > /dev/null"
        print(f"{label:16} {best[name] / mib:7.0f} MiB/s  (best of {args.runs}; median "
              f"{median[name] / mib:.0f} MiB/s)")
    ratio = best["tempvmgi"] / best["cat"]
    print(f"ratio            {ratio:.2f} of cat by the best runs (target at least 0.8); by the "
          f"medians {median['tempvmgi'] / median['cat']:.2f}")
    print(f"peak memory      {peak_kib / 1024:.1f} MiB, largest of {args.runs} (target under "
          f"64 MiB; plain true measures {floor_kib / 1024:.1f} MiB)")
    return 0 if ratio >= 0.8 and peak_kib < 64 * 1024 else 1


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Extraction speed and memory, measured side by side with cat in one run.

Makes an image of a recorder's disc with one title set whose title video objects fill SIZE_MB
(default 2048), then, with the image in the page cache, extracts it with tempvmgi and copies
the same image with cat into the same folder, several times each, alternating. Reports the best
throughput of each, their ratio, and tempvmgi's peak resident memory.

    bench/extract/bench.py [--size-mb 2048] [--runs 3] [--dir /dev/shm/tempvmgi-bench] [--durable]

tempvmgi extract makes every file durable (fsync) before it gives it its final name; on a disk,
--durable makes the reference do the same (cat, then sync of the copy), so that both wait for
the disk. In tmpfs there is nothing to wait for and the two are the same.
"""
import argparse
import os
import resource
import shutil
import struct
import subprocess
import sys
import time

SECTOR = 2048


def make_image(path, title_sectors):
    """IFO (1 sector) at 1024, title objects behind it, BUP behind them; the temporary VMGI 16
    sectors before the end of the one track."""
    ifo = 1024
    title = ifo + 1
    bup = title + title_sectors
    total = bup + 1 + 32 + 16
    record = bytearray(1024)
    record[0:12] = b"DVDV-TMPVMGI"
    struct.pack_into(">I", record, 12, len(record) - 1)
    record[33] = 0x20
    record[36] = 1  # title sets
    record[37] = 1  # titles
    struct.pack_into(">II", record, 96, 512, 640)
    vts = 512
    struct.pack_into(">IIII", record, vts, ifo, bup, title, title_sectors)
    struct.pack_into(">H", record, vts + 22, 1)
    record[640 + 0] = 1
    record[640 + 1] = 1
    record[640 + 5] = 0x3C
    struct.pack_into(">H", record, 640 + 6, 1)
    chunk = os.urandom(64 * SECTOR * 16)  # 2 MiB, repeated: contents do not matter for speed
    with open(path + ".part", "wb") as out:
        remaining = (total - 16) * SECTOR
        while remaining > 0:
            n = min(remaining, len(chunk))
            out.write(chunk[:n])
            remaining -= n
        out.write(bytes(record) + bytes(16 * SECTOR - len(record)))
    os.replace(path + ".part", path)


def timed(argv):
    start = time.perf_counter()
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size-mb", type=int, default=2048)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--dir", default="/dev/shm/tempvmgi-bench")
    parser.add_argument("--durable", action="store_true",
                        help="the reference syncs its copy as extract syncs its files")
    parser.add_argument("--tool", default=os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "..", "build", "bin", "tempvmgi"))
    args = parser.parse_args()

    os.makedirs(args.dir, exist_ok=True)
    image = os.path.join(args.dir, "disc.img")
    title_sectors = args.size_mb * 1024 * 1024 // SECTOR
    if not os.path.exists(image) or os.path.getsize(image) < title_sectors * SECTOR:
        print(f"making a {args.size_mb} MiB image in {image} ...", flush=True)
        make_image(image, title_sectors)
    size = os.path.getsize(image)
    subprocess.run(["cat", image], check=True, stdout=subprocess.DEVNULL)  # into the page cache

    out = os.path.join(args.dir, "out")
    copy = os.path.join(args.dir, "copy.img")
    best_tool = best_cat = float("inf")
    for _ in range(args.runs):
        shutil.rmtree(out, ignore_errors=True)
        best_tool = min(best_tool, timed([args.tool, "extract", image, out, "--progress", "never"]))
        if os.path.exists(copy):
            os.remove(copy)
        script = 'cat "$1" > "$2" && sync "$2"' if args.durable else 'cat "$1" > "$2"'
        best_cat = min(best_cat, timed(["sh", "-c", script, "cat", image, copy]))
    peak_kib = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss  # largest child: see README
    extracted = sum(os.path.getsize(os.path.join(out, "VIDEO_TS", f))
                    for f in os.listdir(os.path.join(out, "VIDEO_TS")))

    mib = 1024 * 1024
    print(f"image            {size / mib:.0f} MiB, extracted {extracted / mib:.0f} MiB")
    print(f"tempvmgi extract {extracted / mib / best_tool:8.0f} MiB/s  (best of {args.runs})")
    reference = "cat and sync" if args.durable else "cat"
    print(f"{reference:16} {size / mib / best_cat:8.0f} MiB/s  (best of {args.runs})")
    ratio = (extracted / best_tool) / (size / best_cat)
    print(f"ratio            {ratio:.2f} (target at least 0.9)")
    print(f"peak memory      {peak_kib / 1024:.1f} MiB of the largest child process "
          f"(target under 64 MiB)")
    shutil.rmtree(out, ignore_errors=True)
    os.remove(copy)
    return 0 if ratio >= 0.9 and peak_kib < 64 * 1024 else 1


if __name__ == "__main__":
    sys.exit(main())

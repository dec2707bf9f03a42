#!/usr/bin/env python3
"""How long tempvmgi image takes to resume from a mapfile of many blocks.

For each size N (default 21000, 42000 and 85000), makes a disc image of N sectors, a copy of it
and a GNU ddrescue mapfile of N one-sector blocks that alternate between not tried (?) and
rescued (+), as a badly scratched disc leaves one; then times

    tempvmgi image disc.img copy.img --mapfile copy.map --progress never

which reads the N/2 sectors not tried, one block at a time, and saves the map. Reports the best
wall time of RUNS runs for each size (each run starts from the same mapfile).

    bench/rescue/bench.py [--tool build/bin/tempvmgi] [--blocks 21000 42000 85000] [--runs 3]
                          [--dir /dev/shm/tempvmgi-rescue-bench]

--tool names another build's tool to compare with. The work folder is in /dev/shm by default,
so that the image's final fsync waits for no disk.
"""
import argparse
import os
import shutil
import struct
import subprocess
import sys
import time

SECTOR = 2048


def make_disc(path, sectors):
    """Every sector its number in each 4-byte word: no two alike, none blank."""
    with open(path, "wb") as out:
        for s in range(sectors):
            out.write(struct.pack(">I", s) * (SECTOR // 4))


def make_map(path, sectors):
    lines = ["# Mapfile. Created by bench/rescue/bench.py",
             "# current_pos  current_status  current_pass",
             "0x00000000     ?               1",
             "#      pos        size  status"]
    for s in range(sectors):
        lines.append(f"0x{s * SECTOR:08X}  0x{SECTOR:08X}  {'?' if s % 2 == 0 else '+'}")
    with open(path, "w") as out:
        out.write("\n".join(lines) + "\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    parser.add_argument("--tool", default=os.path.join(root, "build", "bin", "tempvmgi"))
    parser.add_argument("--blocks", type=int, nargs="+", default=[21000, 42000, 85000])
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--dir", default="/dev/shm/tempvmgi-rescue-bench")
    a = parser.parse_args()

    shutil.rmtree(a.dir, ignore_errors=True)
    os.makedirs(a.dir)
    failed = False
    try:
        print(f"{'blocks':>8}  {'best s':>8}  {'blocks/s':>10}")
        for n in a.blocks:
            disc = os.path.join(a.dir, "disc.img")
            copy = os.path.join(a.dir, "copy.img")
            mapfile = os.path.join(a.dir, "copy.map")
            pristine = os.path.join(a.dir, "pristine.map")
            make_disc(disc, n)
            make_map(pristine, n)
            best = None
            for _ in range(a.runs):
                shutil.copyfile(disc, copy)
                shutil.copyfile(pristine, mapfile)
                for side in (".tracks", ".id"):
                    if os.path.exists(copy + side):
                        os.remove(copy + side)
                start = time.perf_counter()
                done = subprocess.run([a.tool, "image", disc, copy, "--mapfile", mapfile,
                                       "--progress", "never"], capture_output=True, text=True)
                seconds = time.perf_counter() - start
                if done.returncode != 0:
                    print(f"tempvmgi image failed ({done.returncode}): {done.stderr.strip()}")
                    failed = True
                    break
                best = seconds if best is None else min(best, seconds)
            if best is not None:
                print(f"{n:>8}  {best:>8.2f}  {n / best:>10.0f}")
    finally:
        shutil.rmtree(a.dir, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Extraction speed and memory, measured side by side with cat in one run.

Makes an image of a recorder's disc with one title set whose title video objects fill SIZE_MB
(default 2048), then, with the image in the page cache, extracts it with tempvmgi and copies
the same image with cat into the same folder, several times each, alternating. Reports the best
and the median throughput of each, their ratios, and the peak resident memory of the tempvmgi
process. With --baseline a second build of the tool takes its turn in every run too, for a
comparison of two builds under the same load.

    bench/extract/bench.py [--size-mb 2048] [--runs 3] [--dir /dev/shm/tempvmgi-bench] [--durable]
                           [--tool build/bin/tempvmgi] [--baseline OTHER/bin/tempvmgi]

tempvmgi extract makes every file durable (fsync) before it gives it its final name; on a disk,
--durable makes the reference do the same (cat, then sync of the copy), so that both wait for
the disk. In tmpfs there is nothing to wait for and the two are the same.
"""
import argparse
import ctypes
import os
import shutil
import signal
import statistics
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


PR_SET_CHILD_SUBREAPER = 36


def adopt_orphans():
    """Makes this process the new parent of any descendant whose own parent ends (Linux)."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        error = ctypes.get_errno()
        raise OSError(error, "prctl(PR_SET_CHILD_SUBREAPER): " + os.strerror(error))


def run(argv, expect=0, quiet=False):
    """Runs argv with its output discarded (its standard error too when quiet); returns its
    wall time in seconds and the peak resident memory, in KiB, of argv's own process; its exit
    status must be expect. Needs adopt_orphans() first.

    A program started from this process starts with this process's peak (some 14 MiB of
    Python) as its own: exec keeps the high-water mark of the memory that it replaces, and a
    child started by fork or vfork replaces a copy or a share of ours. So a shell starts argv in
    the background, forked from the shell's own small memory, and ends; argv becomes our child
    and wait4 gives its figure. Plain true measures about 1 MiB this way."""
    start = time.perf_counter()
    redirect = "</dev/null >/dev/null 2>&1" if quiet else "</dev/null >/dev/null"
    launcher = subprocess.Popen(["sh", "-c", '"$@" ' + redirect + " & echo $!", "sh", *argv],
                                stdout=subprocess.PIPE)
    pid = int(launcher.stdout.read())
    launcher.stdout.close()
    launcher.wait()
    try:
        _, status, usage = os.wait4(pid, 0)
    except BaseException:  # interrupted: the background program must not outlive us
        os.kill(pid, signal.SIGTERM)
        os.wait4(pid, 0)
        raise
    elapsed = time.perf_counter() - start
    code = os.waitstatus_to_exitcode(status)
    if code != expect:
        raise subprocess.CalledProcessError(code, argv)
    return elapsed, usage.ru_maxrss


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size-mb", type=int, default=2048)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--dir", default="/dev/shm/tempvmgi-bench")
    parser.add_argument("--durable", action="store_true",
                        help="the reference syncs its copy as extract syncs its files")
    parser.add_argument("--tool", default=os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "..", "build", "bin", "tempvmgi"))
    parser.add_argument("--baseline",
                        help="another build's tempvmgi, measured in turn with the first in the "
                             "same runs (BUILD/bin/tempvmgi, its plug-in in BUILD/lib)")
    args = parser.parse_args()

    adopt_orphans()
    floor_kib = run(["true"])[1]  # what the measurement itself adds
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
    tools = {"tempvmgi": args.tool}
    if args.baseline:
        tools["baseline"] = args.baseline
    times = {name: [] for name in [*tools, "cat"]}
    peak_kib = {name: 0 for name in tools}
    extracted = 0
    for _ in range(args.runs):
        for name, tool in tools.items():
            shutil.rmtree(out, ignore_errors=True)
            seconds, kib = run([tool, "extract", image, out, "--progress", "never"])
            times[name].append(seconds)
            peak_kib[name] = max(peak_kib[name], kib)
            extracted = sum(os.path.getsize(os.path.join(out, "VIDEO_TS", f))
                            for f in os.listdir(os.path.join(out, "VIDEO_TS")))
        if os.path.exists(copy):
            os.remove(copy)
        script = 'cat "$1" > "$2" && sync "$2"' if args.durable else 'cat "$1" > "$2"'
        times["cat"].append(run(["sh", "-c", script, "cat", image, copy])[0])

    mib = 1024 * 1024
    # The medians as well: on a shared machine the best runs of each can come from different
    # moments, and the ratio of the medians moves less from one invocation to the next.
    bytes_of = {name: extracted for name in tools}
    bytes_of["cat"] = size
    best = {name: bytes_of[name] / min(t) for name, t in times.items()}
    median = {name: bytes_of[name] / statistics.median(t) for name, t in times.items()}
    reference = "cat and sync" if args.durable else "cat"
    print(f"image            {size / mib:.0f} MiB, extracted {extracted / mib:.0f} MiB")
    for name in times:
        label = f"{name} extract" if name in tools else reference
        print(f"{label:17} {best[name] / mib:7.0f} MiB/s  (best of {args.runs}; median "
              f"{median[name] / mib:.0f} MiB/s)")
    for name in tools:
        print(f"ratio {name:11} {best[name] / best['cat']:.2f} of {reference} by the best runs "
              f"(target at least 0.9); by the medians {median[name] / median['cat']:.2f}")
    for name in tools:
        print(f"peak memory {name:8} {peak_kib[name] / 1024:.1f} MiB, largest of {args.runs} "
              f"(target under 10 MiB; plain true measures {floor_kib / 1024:.1f} MiB)")
    shutil.rmtree(out, ignore_errors=True)
    os.remove(copy)
    ok = best["tempvmgi"] / best["cat"] >= 0.9 and peak_kib["tempvmgi"] < 10 * 1024
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())

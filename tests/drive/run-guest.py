#!/usr/bin/env python3
"""Runs a command script in the test guest, with a disc image in its emulated CD/DVD drive.

  run-guest.py --guest GUEST_DIR --out OUT_DIR [--image IMG] [--drive ide|virtio-scsi]...
               [--program PATH]... [--timeout S] [--accel auto|kvm|tcg]
               [--error LBA:ERRNO]... [--bps-read N] [--virtqueue-size N] [--trace EVENT]...
               SCRIPT [ARG...]

SCRIPT (a busybox sh script on the host) runs in the guest as root with ARG as its arguments,
in /tmp, with OUT=/out: the guest's /out is OUT_DIR, read-write, where it leaves its results.
Each --program (a host program, a shared library or any file) is copied into the guest at its
host path, dynamically linked ones with the libraries ldd lists and the loader, so a program
finds what lies beside it (the tool finds its plug-in in ../lib). Each --drive attaches IMG
(read-only) once more; the default is one IDE/ATAPI drive, /dev/sr0. Without --image the drives
are empty. The guest's output is printed and kept in OUT_DIR/command.log, with status,
dmesg.txt and the console in console.log.

Faults: --error makes every read of the 2048-byte sector LBA fail with ERRNO under each drive
(qemu's blkdebug), --bps-read throttles the drives' reads, --virtqueue-size lowers a virtio-scsi
drive's queue (the guest's max_segments is 2 less), --trace writes qemu's trace events (e.g.
scsi_disk_dma_command_READ, ide_atapi_cmd_read: each READ a drive received) to
OUT_DIR/qemu-trace.log.

Exit status: that of SCRIPT in the guest; 77 when the guest cannot run here (not prepared, no
qemu), 124 when it did not finish within the time limit, 125 on other failures of the harness.
"""

import argparse
import sys
from pathlib import Path

import guest as g


def sector_error(text):
    try:
        lba, errno_value = text.split(":")
        return int(lba), int(errno_value)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text}: give LBA:ERRNO, e.g. 1500:61")


def main():
    parser = argparse.ArgumentParser(
        description=__doc__.splitlines()[0],
        formatter_class=argparse.RawDescriptionHelpFormatter, epilog="\n".join(
            __doc__.splitlines()[1:]))
    parser.add_argument("--guest", type=Path, required=True, help="folder made by prepare-guest.py")
    parser.add_argument("--out", type=Path, required=True, help="the guest's /out")
    parser.add_argument("--image", type=Path, help="disc image for the drives")
    parser.add_argument("--drive", action="append", choices=("ide", "virtio-scsi"),
                        help="a drive on this bus (repeatable; default: one ide)")
    parser.add_argument("--program", action="append", default=[], type=Path,
                        help="host file to bring in, with its libraries (repeatable)")
    parser.add_argument("--timeout", type=float, default=60,
                        help="seconds from start to power-off (default 60)")
    parser.add_argument("--accel", choices=("auto", "kvm", "tcg"), default="auto")
    parser.add_argument("--memory", type=int, default=1024, help="guest memory in MiB")
    parser.add_argument("--error", action="append", default=[], type=sector_error,
                        metavar="LBA:ERRNO", help="reads of sector LBA fail with ERRNO "
                        "(repeatable)")
    parser.add_argument("--bps-read", type=int, help="the drives' reads, bytes a second")
    parser.add_argument("--virtqueue-size", type=int,
                        help="a virtio-scsi drive's queue size (max_segments is 2 less)")
    parser.add_argument("--trace", action="append", default=[], metavar="EVENT",
                        help="qemu trace event into OUT_DIR/qemu-trace.log (repeatable)")
    parser.add_argument("script", type=Path)
    parser.add_argument("args", nargs=argparse.REMAINDER)
    a = parser.parse_args()
    if a.image is not None and not a.image.is_file():
        raise g.GuestError(f"no disc image {a.image}", 2)
    if not a.script.is_file():
        raise g.GuestError(f"no command script {a.script}", 2)
    image = a.image.absolute() if a.image else None
    drives = [g.Drive(bus=bus, image=image, errors=dict(a.error), bps_read=a.bps_read,
                      virtqueue_size=a.virtqueue_size if bus == "virtio-scsi" else None)
              for bus in a.drive or ["ide"]]
    return g.Guest(a.guest).run(
        a.out, a.script, a.args, drives=drives, programs=a.program, accel=a.accel,
        timeout=a.timeout, memory_mb=a.memory, trace=a.trace)


if __name__ == "__main__":
    g.terminate_on_sigterm()
    try:
        sys.exit(main())
    except g.GuestError as e:
        print(("SKIPPED: " if e.status == g.EXIT_SKIP else "run-guest: ") + str(e),
              file=sys.stderr)
        sys.exit(e.status)

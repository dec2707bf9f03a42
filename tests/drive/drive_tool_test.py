#!/usr/bin/env python3
"""Boots the test guest with a sample disc in its emulated drive and runs tempvmgi there on
/dev/sr0 (tool.sh): info, extract and image through SG_IO against the kernel's sr driver and a
drive we did not write, and info once through the block device. Compares with the tool's own
results on the image, on the host.

  drive_tool_test.py --guest GUEST_DIR --image IMG --tool TEMPVMGI --plugin PLUGIN --out OUT_DIR

Checked: info --json in the guest says what it says on the host, plus the drive (type, profile,
the track it offered); --no-sgio gives the same recording; extract gives the same files, byte for
byte; image gives the image itself, with a mapfile of one rescued block and the track layout
beside it.

Exit status 0 when all held, 1 when one did not, 77 (skipped) when the guest cannot run here.
"""

import argparse
import filecmp
import json
import shutil
import subprocess
import sys
from pathlib import Path

import guest as g

SECTOR = 2048


def same_tree(a, b):
    """Relative paths whose bytes differ or that exist on one side only."""
    differ = []
    names = sorted({p.relative_to(a) for p in a.rglob("*")} | {p.relative_to(b) for p in b.rglob("*")})
    for rel in names:
        x, y = a / rel, b / rel
        if x.is_dir() and y.is_dir():
            continue
        if not (x.is_file() and y.is_file() and filecmp.cmp(x, y, shallow=False)):
            differ.append(str(rel))
    return differ


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--guest", type=Path, required=True)
    parser.add_argument("--image", type=Path, required=True)
    parser.add_argument("--tool", type=Path, required=True)
    parser.add_argument("--plugin", type=Path, required=True)
    parser.add_argument("--out", type=Path, required=True)
    parser.add_argument("--timeout", type=float, default=120)
    a = parser.parse_args()

    out = a.out.absolute()
    shutil.rmtree(out, ignore_errors=True)
    host = out / "host"
    host.mkdir(parents=True)
    run = lambda *args: subprocess.run([str(a.tool), *args], capture_output=True, text=True)
    info = run("info", str(a.image), "--json")
    if info.returncode != 0:
        print(f"FAIL: tempvmgi info on the host: {info.stderr}")
        return 1
    extract = run("extract", str(a.image), str(host / "extract"), "--progress", "never")
    if extract.returncode != 0:
        print(f"FAIL: tempvmgi extract on the host: {extract.stderr}")
        return 1

    guest_out = out / "guest"
    status = g.Guest(a.guest).run(
        guest_out, g.HERE / "tool.sh", image=a.image.absolute(), drives=("ide",),
        programs=[a.tool, a.plugin], timeout=a.timeout)

    failed = 0

    def check(ok, what, detail=""):
        nonlocal failed
        if not ok:
            failed += 1
            print(f"FAIL: {what}" + (f": {detail}" if detail else ""))

    check(status == 0, "tempvmgi succeeded in the guest",
          f"status {status}; " + (guest_out / "command.log").read_text(errors="replace")[-2000:]
          if (guest_out / "command.log").is_file() else f"status {status}")
    sectors = a.image.stat().st_size // SECTOR
    try:
        mine = json.loads(info.stdout)
        theirs = json.loads((guest_out / "info.json").read_text())
        kernel = json.loads((guest_out / "info-no-sgio.json").read_text())
    except (OSError, ValueError) as e:
        print(f"FAIL: info --json in the guest: {e}")
        return 1
    drive = theirs.pop("drive", None)
    check(drive is not None, "info on /dev/sr0 describes the drive")
    if drive:
        check(drive["product"].startswith("QEMU"), "the drive is qemu's", drive["product"])
        check(drive["profile"] in ("CD-ROM", "DVD-ROM"), "its profile is a pressed disc's",
              drive["profile"])
        check(drive["offered"] == [{"first": 0, "count": sectors}],
              "the track offered is the whole disc", str(drive["offered"]))
    # The medium is named by its path; what it holds must agree.
    medium, own = theirs.pop("medium", {}), mine.pop("medium", {})
    check(medium.get("path") == "/dev/sr0" and medium.get("tracks") == own.get("tracks"),
          "info on /dev/sr0 names the drive and the image's tracks", str(medium))
    check(theirs == mine, "info on /dev/sr0 says what it says on the image",
          json.dumps(theirs)[:400])
    check("drive" not in kernel and kernel["location"] == mine["location"],
          "--no-sgio reads the same recording through the block device")
    differ = same_tree(host / "extract", guest_out / "extract")
    check(not differ, "extract of /dev/sr0 gives the image's files", ", ".join(differ[:5]))
    copy = guest_out / "copy.img"
    check(copy.is_file() and filecmp.cmp(copy, a.image, shallow=False),
          "image of /dev/sr0 is the disc image itself")
    mapfile = (guest_out / "copy.map").read_text() if (guest_out / "copy.map").is_file() else ""
    blocks = [line.split() for line in mapfile.splitlines()
              if line and not line.startswith("#")][1:]
    check(blocks == [["0x00000000", f"0x{sectors * SECTOR:08X}", "+"]],
          "the mapfile holds one rescued block over the disc", str(blocks))
    layout = (guest_out / "copy.img.tracks").read_text() if (guest_out / "copy.img.tracks").is_file() else ""
    check(f"track 0 {sectors} 2048" in layout, "the track layout is kept beside the image", layout)
    print("all checks held" if failed == 0 else f"{failed} check(s) failed")
    return 1 if failed else 0


if __name__ == "__main__":
    g.terminate_on_sigterm()
    try:
        sys.exit(main())
    except g.GuestError as e:
        print(("SKIPPED: " if e.status == g.EXIT_SKIP else "drive_tool_test: ") + str(e))
        sys.exit(e.status if e.status == g.EXIT_SKIP else 1)

#!/usr/bin/env python3
"""Boots the test guest with a disc image in two emulated drives, one on IDE/ATAPI and one on
virtio-scsi, runs smoke.sh in it and compares what the kernel's sr driver and the drives gave
with the image on the host.

  drive_smoke_test.py --guest GUEST_DIR --image IMG --sgio-inquiry PROGRAM --out OUT_DIR

Checked for each drive: /dev/srN exists; INQUIRY, through sg_inq and through our own SG_IO
program, says peripheral type 5 and both name the same drive; READ CAPACITY gives the image's
last sector and 2048-byte blocks; GET CONFIGURATION answers with a CD or DVD profile; READ(10)
of a sector holding data gives the image's bytes, and of the sector past the end the sense
ILLEGAL REQUEST / LBA out of range; dd of the block device gives the image's bytes, no more.

Exit status 0 when all held, 1 when one did not, 77 (skipped) when the guest cannot run here.
"""

import argparse
import hashlib
import re
import shutil
import struct
import sys
from pathlib import Path

import guest as g

SECTOR = 2048
# qemu's drives report a DVD-ROM for media larger than a CD can hold, a CD-ROM otherwise.
CD_MAX_BYTES = 80 * 60 * 75 * SECTOR
PROFILES = {0x0008: "CD-ROM", 0x0010: "DVD-ROM"}


class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, ok, what, detail=""):
        if ok:
            self.passed += 1
        else:
            self.failed += 1
            print(f"FAIL: {what}" + (f": {detail}" if detail else ""))
        return ok


def data_sector(image, sectors):
    """A sector in the second half of the image that is not all zeros: a READ(10) of it shows
    both the address and the bytes are right."""
    with open(image, "rb") as f:
        for lba in range(sectors // 2, sectors):
            f.seek(lba * SECTOR)
            if f.read(SECTOR).strip(b"\0"):
                return lba
    raise SystemExit(f"{image} holds only zeros in its second half; use another image")


def inquiry_of_sg_inq(text):
    pdt = re.search(r"PDT=(\d+)", text)
    vendor = re.search(r"Vendor identification: (.*)", text)
    product = re.search(r"Product identification: (.*)", text)
    if not (pdt and vendor and product):
        return None
    return int(pdt.group(1)), vendor.group(1).strip(), product.group(1).strip()


def inquiry_of_ours(text):
    m = re.search(r'peripheral type (\d+), vendor "(.*)", product "(.*)", revision', text)
    return (int(m.group(1)), m.group(2), m.group(3)) if m else None


def read_text(path):
    return path.read_text(errors="replace") if path.is_file() else ""


def check_drive(c, d, image, lba, sectors):
    name = d.name
    image_bytes = image.read_bytes()
    print(f"== /dev/{name} ({read_text(d / 'sysfs-path').strip()})")

    theirs = inquiry_of_sg_inq(read_text(d / "sg_inq.txt"))
    ours = inquiry_of_ours(read_text(d / "sgio_inquiry.txt"))
    c.check(theirs is not None and theirs[0] == 5, f"{name}: sg_inq reports peripheral type 5",
            read_text(d / "sg_inq.txt").strip())
    c.check(ours is not None and ours == theirs,
            f"{name}: our SG_IO INQUIRY agrees with sg_inq", f"ours {ours}, sg_inq {theirs}")
    print(f"  INQUIRY: {read_text(d / 'sgio_inquiry.txt').strip()}")

    cap = (d / "readcap.bin").read_bytes() if (d / "readcap.bin").is_file() else b""
    if c.check(len(cap) == 8, f"{name}: READ CAPACITY answers 8 bytes",
               read_text(d / "readcap.txt").strip()):
        last, block = struct.unpack(">II", cap)
        c.check((last, block) == (sectors - 1, SECTOR),
                f"{name}: READ CAPACITY gives the image's last sector and {SECTOR}-byte blocks",
                f"last LBA {last}, block length {block}; the image has {sectors} sectors")
        print(f"  READ CAPACITY: last LBA {last}, block length {block}")

    config = (d / "config.bin").read_bytes() if (d / "config.bin").is_file() else b""
    if c.check(len(config) == 8, f"{name}: GET CONFIGURATION answers its header",
               read_text(d / "config.txt").strip()):
        profile = struct.unpack_from(">H", config, 6)[0]
        want = 0x0010 if image.stat().st_size > CD_MAX_BYTES else 0x0008
        c.check(profile == want, f"{name}: current profile {PROFILES[want]} for this image size",
                f"got 0x{profile:04X}")
        print(f"  GET CONFIGURATION: current profile 0x{profile:04X} "
              f"({PROFILES.get(profile, 'other')})")

    info = (d / "discinfo.bin").read_bytes() if (d / "discinfo.bin").is_file() else b""
    if len(info) >= 7:
        print(f"  READ DISC INFORMATION: disc status {info[2] & 3}, last session state "
              f"{info[2] >> 2 & 3}, sessions {info[4]}, tracks {info[5]}..{info[6]}")
    print(f"  READ TRACK INFORMATION: "
          + " / ".join(l.strip() for l in read_text(d / "trackinfo.txt").splitlines()
                       if l.startswith(("Fixed", "Additional", "exit"))))

    got = (d / "read10.bin").read_bytes() if (d / "read10.bin").is_file() else b""
    c.check(got == image_bytes[lba * SECTOR:(lba + 1) * SECTOR],
            f"{name}: READ(10) of sector {lba} gives the image's bytes",
            read_text(d / "read10.txt").strip())
    past = read_text(d / "read10-past-end.txt")
    c.check("Illegal Request" in past and "Logical block address out of range" in past,
            f"{name}: READ(10) of sector {sectors} fails with ILLEGAL REQUEST, LBA out of range",
            past.strip())

    size = read_text(d / "size64").strip()
    c.check(size == str(sectors * SECTOR), f"{name}: the block device has the image's size",
            f"{size} bytes, the image {sectors * SECTOR}")
    records = re.search(r"(\d+)\+(\d+) records in", read_text(d / "dd.txt"))
    c.check(records is not None and (int(records.group(1)), int(records.group(2))) == (sectors, 0),
            f"{name}: dd reads {sectors} whole sectors", read_text(d / "dd.txt").strip())
    digest = read_text(d / "dd.sha256").split()
    want = hashlib.sha256(image_bytes[:sectors * SECTOR]).hexdigest()
    c.check(digest[:1] == [want], f"{name}: dd of /dev/{name} gives the image's bytes",
            f"sha256 {digest[:1]}, the image's {want}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--guest", type=Path, required=True)
    parser.add_argument("--image", type=Path, required=True)
    parser.add_argument("--sgio-inquiry", type=Path, required=True)
    parser.add_argument("--out", type=Path, required=True)
    parser.add_argument("--timeout", type=float, default=90)
    a = parser.parse_args()

    sg_programs = [shutil.which(p) for p in ("sg_inq", "sg_raw")]
    if None in sg_programs:
        raise g.GuestError("sg_inq or sg_raw is missing (scripts/install-deps.sh installs "
                           "sg3-utils)", g.EXIT_SKIP)
    sectors = a.image.stat().st_size // SECTOR
    lba = data_sector(a.image, sectors)
    shutil.rmtree(a.out, ignore_errors=True)

    status = g.Guest(a.guest).run(
        a.out, g.HERE / "smoke.sh", [str(lba), str(sectors)], image=a.image.absolute(),
        drives=("ide", "virtio-scsi"), programs=sg_programs + [a.sgio_inquiry],
        timeout=a.timeout)

    c = Checks()
    c.check(status == 0, "the guest's commands all succeeded", f"status {status}")
    drives = sorted(p for p in a.out.glob("sr*") if p.is_dir())
    buses = sorted("virtio" if "/virtio" in read_text(d / "sysfs-path") else
                   "ata" if "/ata" in read_text(d / "sysfs-path") else "other" for d in drives)
    c.check([d.name for d in drives] == ["sr0", "sr1"] and buses == ["ata", "virtio"],
            "the guest has /dev/sr0 and /dev/sr1, one on ATA and one on virtio-scsi",
            f"{[d.name for d in drives]} on {buses}")
    for d in drives:
        check_drive(c, d, a.image, lba, sectors)
    print(f"{c.passed} passed, {c.failed} failed")
    return 1 if c.failed else 0


if __name__ == "__main__":
    g.terminate_on_sigterm()
    try:
        sys.exit(main())
    except g.GuestError as e:
        print(("SKIPPED: " if e.status == g.EXIT_SKIP else "drive_smoke_test: ") + str(e))
        sys.exit(e.status if e.status == g.EXIT_SKIP else 1)

#!/usr/bin/env python3
"""Makes the sample disc images and checks them without the plug-in.

  check_sample.py MAKER OUTDIR

Runs MAKER (tools/make-sample-disc) into OUTDIR twice, then checks:
- dvdauthor's reference VIDEO_TS, read with lsdvd, holds the titles the manifest lists;
- each image, parsed here on its own: the anchor and the temporary VMGI at the sectors the
  manifest names, their fields, and for every VTS record the files a reader derives from it,
  whose bytes in the image must equal dvdauthor's files;
- the second run gave the same bytes as the first.
Exit status 0 when every check passed.
"""

import hashlib
import json
import os
import subprocess
import sys
import xml.etree.ElementTree as ET

SECTOR = 2048
MAX_VOB_PIECE = 524287 * SECTOR
FALLBACK_SECTORS = [s for k in range(16) for s in (1248 - 32 * k, 1760 - 32 * k)]


class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, ok, what):
        if ok:
            self.passed += 1
        else:
            self.failed += 1
            print(f"FAIL: {what}")
        return ok

    def equal(self, got, want, what):
        return self.check(got == want, f"{what}: got {got!r}, want {want!r}")


def be16(b, off):
    return int.from_bytes(b[off:off + 2], "big")


def be32(b, off):
    return int.from_bytes(b[off:off + 4], "big")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def run_maker(maker, outdir):
    proc = subprocess.run([sys.executable, maker, outdir], stdin=subprocess.DEVNULL, capture_output=True,
                          text=True)
    if proc.returncode != 0:
        sys.exit(f"{maker} {outdir} failed with status {proc.returncode}:\n{proc.stderr}")


def outputs_digest(outdir):
    digests = {}
    for root, _, names in os.walk(outdir):
        for name in names:
            path = os.path.join(root, name)
            digests[os.path.relpath(path, outdir)] = hashlib.sha256(read(path)).hexdigest()
    return digests


def check_reference(c, outdir, manifest):
    ref = os.path.join(outdir, manifest["reference"])
    c.check(os.path.isfile(os.path.join(ref, "VIDEO_TS.IFO")),
            "the reference is a finalised VIDEO_TS with VIDEO_TS.IFO")
    proc = subprocess.run(["lsdvd", "-Ox", "-x", os.path.dirname(ref)], capture_output=True,
                          text=True, stdin=subprocess.DEVNULL)
    if not c.equal(proc.returncode, 0, "lsdvd exit status on the reference"):
        return
    # libdvdread prints a banner on stdout ahead of the XML, and lsdvd writes a 16:9 title set's
    # display format, "P&S + Letter", with its ampersand as it is.
    xml = proc.stdout[proc.stdout.find("<?xml"):].replace("P&S", "P&amp;S")
    tracks = ET.fromstring(xml).findall("track")
    titles = manifest["titles"]
    c.equal(len(tracks), len(titles), "titles lsdvd finds in the reference")
    streams = {ts["number"]: ts["audio_streams"] for ts in manifest["title_sets"]}
    for track, title in zip(tracks, titles):
        n = title["number"]
        c.equal(int(track.findtext("vts")), title["title_set"], f"lsdvd title {n} title set")
        c.equal(int(track.findtext("ttn")), title["title_in_set"], f"lsdvd title {n} number in set")
        c.equal(len(track.findall("chapter")), title["chapters"], f"lsdvd title {n} chapters")
        c.equal(len(track.findall("audio")), streams[title["title_set"]],
                f"lsdvd title {n} audio streams")
        c.check(float(track.findtext("length")) > 0, f"lsdvd title {n} has a playing time")


# Where the VTS record's attribute bytes lie in the title set's VTSI_MAT:
# record offset -> (VTSI_MAT offset, width, field).
VTS_RECORD_ATTRIBUTES = {
    64: (0x100, 2, "VTSM_V_ATR"),
    66: (0x102, 2, "VTSM_AST_Ns"),
    68: (0x104, 2, "VTSM_AST_ATRT"),
    70: (0x154, 2, "VTSM_SPST_Ns"),
    72: (0x156, 2, "VTSM_SPST_ATR"),
    80: (0x200, 2, "VTS_V_ATR"),
    82: (0x202, 2, "VTS_AST_Ns"),
    84: (0x204, 16, "VTS_AST_ATRT"),
    100: (0x254, 2, "VTS_SPST_Ns"),
    102: (0x256, 6, "VTS_SPST_ATRT"),
}


def files_from_record(n, rec):
    """The disc-mapped files a reader makes of VTS record rec of title set n: (name, sector, size)."""
    ifo_start, bup_start = be32(rec, 0), be32(rec, 4)
    vob_start, vob_sectors = be32(rec, 8), be32(rec, 12)
    ifo_size = be16(rec, 22) * SECTOR
    files = [(f"VTS_{n:02d}_0.IFO", ifo_start, ifo_size)]
    if rec[16]:
        files.append((f"VTS_{n:02d}_0.VOB", be32(rec, 24), be32(rec, 28) * SECTOR))
    sector, remaining, k = vob_start, vob_sectors * SECTOR, 1
    while remaining > 0:
        piece = min(remaining, MAX_VOB_PIECE)
        files.append((f"VTS_{n:02d}_{k}.VOB", sector, piece))
        sector += piece // SECTOR
        remaining -= piece
        k += 1
    files.append((f"VTS_{n:02d}_0.BUP", bup_start, ifo_size))
    return files


def check_record(c, img, sector, lay, manifest, ref, name):
    """Checks the temporary VMGI at sector; returns its VTS records."""
    head = img[sector * SECTOR:(sector + 1) * SECTOR]
    c.equal(head[:12], b"DVDV-TMPVMGI", f"{name}: record signature at sector {sector}")
    c.equal(head[33], 0x20, f"{name}: record byte 33")
    length = be32(head, 12) + 1
    c.equal(length, lay["record"]["length"], f"{name}: record length (lastByteOffset + 1)")
    rec = img[sector * SECTOR:sector * SECTOR + length]
    c.equal(len(rec), length, f"{name}: record lies within the image")
    n_vts, n_titles = rec[36], rec[37]
    c.equal(n_vts, len(manifest["title_sets"]), f"{name}: vtsCount")
    c.equal(n_titles, len(manifest["titles"]), f"{name}: titleCount")
    vts_off, title_off = be32(rec, 96), be32(rec, 100)
    c.check(vts_off >= 512 and title_off >= 512, f"{name}: tables lie behind the 512-byte header")
    c.check(vts_off + 128 * n_vts <= length and title_off + 192 * n_titles <= length,
            f"{name}: both tables lie within the record's length")
    c.check(title_off >= vts_off + 128 * n_vts or title_off + 192 * n_titles <= vts_off,
            f"{name}: the tables do not overlap")
    c.check(not any(img[sector * SECTOR + length:(sector + 1) * SECTOR]),
            f"{name}: the rest of the record's last sector is zero")

    vmgi = read(os.path.join(ref, "VIDEO_TS.IFO"))
    srpt = be32(vmgi, 0xC4) * SECTOR
    c.equal(be16(vmgi, srpt), n_titles, f"{name}: titles in the reference's TT_SRPT")
    for i in range(n_titles):
        t = rec[title_off + 192 * i:title_off + 192 * (i + 1)]
        e = vmgi[srpt + 8 + 12 * i:srpt + 20 + 12 * i]
        what = f"{name}: title record {i + 1}"
        c.equal((t[0], t[1], t[5], t[6:8]), (e[6], e[7], e[0], e[2:4]),
                f"{what} (title set, number in set, playback type, chapters) vs TT_SRPT")
        m = manifest["titles"][i]
        c.equal((t[0], t[1], be16(t, 6)), (m["title_set"], m["title_in_set"], m["chapters"]),
                f"{what} vs manifest")

    records = []
    for i in range(n_vts):
        r = rec[vts_off + 128 * i:vts_off + 128 * (i + 1)]
        records.append(r)
        n = i + 1
        ifo = read(os.path.join(ref, f"VTS_{n:02d}_0.IFO"))
        for off, (mat_off, width, field) in VTS_RECORD_ATTRIBUTES.items():
            c.equal(r[off:off + width], ifo[mat_off:mat_off + width],
                    f"{name}: VTS record {n} bytes {off}-{off + width - 1} ({field})")
        ts = lay["title_sets"][i]
        c.equal((be32(r, 0), be32(r, 4), be32(r, 8), be32(r, 12), bool(r[16]), be16(r, 22)),
                (ts["ifo_start_sector"], ts["bup_start_sector"], ts["title_vob_start_sector"],
                 ts["title_vob_sectors"], ts["menu_present"], ts["ifo_sectors"]),
                f"{name}: VTS record {n} extents vs manifest")
        if r[16]:
            c.equal((be32(r, 24), be32(r, 28)),
                    (ts["menu_vob_start_sector"], ts["menu_vob_sectors"]),
                    f"{name}: VTS record {n} menu extent vs manifest")
        # The information file's own sector addresses count from its first sector.
        ifo_start = be32(r, 0)
        c.equal(be32(ifo, 0xC4), be32(r, 8) - ifo_start, f"{name}: VTS {n} VTSTT_VOBS_SA")
        if r[16]:
            c.equal(be32(ifo, 0xC0), be32(r, 24) - ifo_start, f"{name}: VTS {n} VTSM_VOBS_SA")
        c.equal(be32(ifo, 0x0C), be32(r, 4) + be16(r, 22) - 1 - ifo_start,
                f"{name}: VTS {n} VTS_LSN")
    return rec, records


def check_layout(c, outdir, manifest, kind):
    lay = manifest["layouts"][kind]
    name = lay["image"]
    ref = os.path.join(outdir, manifest["reference"])
    img = read(os.path.join(outdir, name))
    c.equal(len(img), lay["image_sectors"] * SECTOR, f"{name}: size")
    sector = lay["record"]["sector"]
    if kind == "anchor":
        c.equal(lay["medium_type"], 0x08000001, f"{name}: medium type the host must report")
        a = img[704 * SECTOR:705 * SECTOR]
        c.equal(a[:12], b"TMPVMGI-ANCP", f"{name}: anchor signature at sector 704")
        first, second = be32(a, 16), be32(a, 20)
        c.equal(first, sector, f"{name}: anchor's firstRecordSector")
        c.equal(second, lay["location"]["secondary_sector"], f"{name}: anchor's secondRecordSector")
        c.check(img[736 * SECTOR:736 * SECTOR + 12] != b"TMPVMGI-ANCP",
                f"{name}: no anchor at sector 736")
        stray = [s for s in FALLBACK_SECTORS if img[s * SECTOR:s * SECTOR + 12] == b"DVDV-TMPVMGI"]
        c.equal(stray, [], f"{name}: records at fall-back sectors")
        length = lay["record"]["length"]
        c.check(img[first * SECTOR:first * SECTOR + length]
                == img[second * SECTOR:second * SECTOR + length],
                f"{name}: the second copy equals the first")
    else:
        c.equal(lay["medium_type"], None, f"{name}: medium type the host must report")
        c.equal(sector, lay["image_sectors"] - 16, f"{name}: record 16 sectors before the end")
        c.equal(lay["location"]["secondary_sector"], None, f"{name}: no secondary sector")
    c.equal(lay["location"]["start_sector"], sector, f"{name}: location start sector")
    c.equal(lay["location"]["size"], lay["record"]["length"], f"{name}: location size")
    vmg_sectors = [s for s in range(len(img) // SECTOR)
                   if img[s * SECTOR:s * SECTOR + 12] == b"DVDVIDEO-VMG"]
    c.equal(vmg_sectors, [], f"{name}: sectors holding a Video Manager (the disc has none)")

    rec, records = check_record(c, img, sector, lay, manifest, ref, name)
    c.equal(hashlib.sha256(rec).hexdigest(), lay["record"]["sha256"], f"{name}: record digest")

    derived = [f for i, r in enumerate(records) for f in files_from_record(i + 1, r)]
    listed = [(f["name"], f["first_sector"], f["size"]) for f in lay["files"]
              if not f["synthesised"]]
    c.equal(derived, listed, f"{name}: files derived from the VTS records vs manifest")
    for f in lay["files"]:
        if f["synthesised"]:
            c.equal(f["first_sector"], None, f"{name}: {f['name']} lies in memory")
            continue
        data = img[f["first_sector"] * SECTOR:f["first_sector"] * SECTOR + f["size"]]
        c.equal(len(data), f["size"], f"{name}: {f['name']} lies within the image")
        c.equal(hashlib.sha256(data).hexdigest(), f["sha256"], f"{name}: {f['name']} digest")
        if c.check(f["reference"] is not None, f"{name}: {f['name']} has a reference file"):
            c.check(data == read(os.path.join(outdir, f["reference"])),
                    f"{name}: {f['name']} bytes equal dvdauthor's {f['reference']}")
    # Every file dvdauthor made for a title set is presented under its own name.
    ref_names = sorted(n for n in os.listdir(ref) if n.startswith("VTS_"))
    c.equal(sorted(n for n, _, _ in derived), ref_names, f"{name}: presented VTS file names")


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__)
    maker, outdir = argv
    run_maker(maker, outdir)
    first = outputs_digest(outdir)
    with open(os.path.join(outdir, "manifest.json")) as f:
        manifest = json.load(f)

    c = Checks()
    c.equal(sorted(n for n in os.listdir(outdir)),
            ["manifest.json", "reference", "sample-anchor.img", "sample-trackend.img"],
            "what the maker leaves in its output folder")
    check_reference(c, outdir, manifest)
    for kind in ("trackend", "anchor"):
        check_layout(c, outdir, manifest, kind)

    run_maker(maker, outdir)
    c.equal(outputs_digest(outdir), first, "a second run's outputs vs the first's")

    print(f"{c.passed} passed, {c.failed} failed")
    return 0 if c.failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

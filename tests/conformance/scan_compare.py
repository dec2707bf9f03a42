#!/usr/bin/env python3
"""A sample disc with its record gone, extracted through the scan, against dvdauthor's folder.

  scan_compare.py TOOL DISC_DIR LAYOUT WORK

DISC_DIR holds a disc of the sample maker (manifest.json, sample-LAYOUT.img, reference/). The
image is copied into WORK with its record, the record's copies and its anchor zeroed, and
extracted with TOOL: the tool must say that the scan found every title set, each title set file
must come back byte for byte as dvdauthor wrote it, and lsdvd must list the same titles for the
extraction as for dvdauthor's folder (lsdvd_compare.py).
Exit status 0 when everything agreed.
"""

import json
import os
import shutil
import subprocess
import sys

SECTOR = 2048


def zero(path, sector):
    with open(path, "r+b") as f:
        f.seek(sector * SECTOR)
        f.write(bytes(SECTOR))


def main(argv):
    if len(argv) != 4:
        sys.exit(__doc__)
    tool, disc, layout_name, work = argv
    with open(os.path.join(disc, "manifest.json")) as f:
        manifest = json.load(f)
    layout = manifest["layouts"][layout_name]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    image = os.path.join(work, "norecord.img")
    shutil.copyfile(os.path.join(disc, layout["image"]), image)
    for sector in layout["record"]["copies"]:
        zero(image, sector)
    if layout["anchor"]:
        zero(image, layout["anchor"]["sector"])

    out = os.path.join(work, "scanned")
    proc = subprocess.run([tool, "extract", image, out], stdin=subprocess.DEVNULL,
                          capture_output=True, text=True)
    failures = []
    if proc.returncode != 0:
        sys.exit(f"extract failed with status {proc.returncode}:\n{proc.stdout}{proc.stderr}")
    sets = len(manifest["title_sets"])
    said = (f"{sets} title sets found by their information files" if sets > 1
            else "1 title set found by its information files")
    if said not in proc.stderr:
        failures.append(f"extract did not say {said!r}:\n{proc.stderr}")
    reference = os.path.join(disc, "reference", "VIDEO_TS")
    names = sorted(os.listdir(reference))
    got = sorted(os.listdir(os.path.join(out, "VIDEO_TS")))
    if got != names:
        failures.append(f"files {got}, dvdauthor's {names}")
    for name in names:
        if not name.startswith("VTS_"):
            continue
        with open(os.path.join(reference, name), "rb") as a:
            want = a.read()
        try:
            with open(os.path.join(out, "VIDEO_TS", name), "rb") as b:
                have = b.read()
        except OSError as e:
            failures.append(f"{name}: {e}")
            continue
        if have != want:
            failures.append(f"{name} differs from dvdauthor's")
    compare = subprocess.run([sys.executable, os.path.join(os.path.dirname(__file__),
                                                           "lsdvd_compare.py"),
                              os.path.dirname(reference), out],
                             stdin=subprocess.DEVNULL, capture_output=True, text=True)
    print(compare.stdout, end="")
    if compare.returncode != 0:
        failures.append("lsdvd lists other titles for the extraction:\n" + compare.stderr)
    for f in failures:
        print(f"FAIL: {f}")
    if not failures:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

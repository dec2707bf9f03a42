#!/usr/bin/env python3
"""lsdvd must list the same titles for a subject as for dvdauthor's own finalised folder.

  lsdvd_compare.py REFERENCE SUBJECT [VOLUME_LABEL]

REFERENCE: dvdauthor's folder (holding VIDEO_TS); SUBJECT: a folder extracted through the
plug-in, or an image of one. Every title must agree in everything lsdvd reports (length,
chapters and cells with their lengths, video, audio and sub-picture streams, palette, angles);
only the device, the disc title and the provider id may differ, and the subject's provider id
must be ours. With VOLUME_LABEL (an image), lsdvd must read that label as the disc title. lsdvd
must not pass on any complaint of libdvdread about the information files.
Exit status 0 when everything agreed.
"""

import re
import subprocess
import sys
import xml.etree.ElementTree as ET

OUR_PROVIDER = "TARN_DISC_AUTHOR"
# What libdvdread says when an information file fails its checks.
COMPLAINTS = ["CHECK_VALUE failed", "Zero check failed", "Invalid IFO", "ifoRead_"]
# Differ by nature: where the disc was read from, its label, who authored the Video Manager.
DIFFERING = ["device", "title", "provider_id"]


def lsdvd(path):
    proc = subprocess.run(["lsdvd", "-Ox", "-x", path], stdin=subprocess.DEVNULL,
                          capture_output=True, text=True)
    said = proc.stdout + proc.stderr
    start = proc.stdout.find("<?xml")
    if proc.returncode != 0 or start < 0:
        sys.exit(f"lsdvd {path} failed with status {proc.returncode}:\n{proc.stdout}{proc.stderr}")
    # lsdvd writes the 16:9 display format "P&S + Letter" with a bare ampersand.
    text = re.sub(r"&(?!amp;|lt;|gt;|quot;|apos;)", "&amp;", proc.stdout[start:])
    return ET.fromstring(text), said


def flat(element, prefix=""):
    """Every leaf of element as 'path: text', in document order."""
    lines = []
    for i, child in enumerate(element):
        path = f"{prefix}/{child.tag}[{i}]"
        if len(child):
            lines += flat(child, path)
        else:
            lines.append(f"{path}: {(child.text or '').strip()}")
    return lines


def main(argv):
    if len(argv) not in (2, 3):
        sys.exit(__doc__)
    ref_root, _ = lsdvd(argv[0])
    root, said = lsdvd(argv[1])
    failures = []
    for complaint in COMPLAINTS:
        if complaint in said:
            failures.append(f"lsdvd passed on a complaint ({complaint!r}):\n{said}")
    if root.findtext("provider_id") != OUR_PROVIDER:
        failures.append(f"provider id {root.findtext('provider_id')!r}, not {OUR_PROVIDER!r}")
    if len(argv) == 3 and root.findtext("title") != argv[2]:
        failures.append(f"disc title {root.findtext('title')!r}, not the label {argv[2]!r}")
    tracks, ref_tracks = root.findall("track"), ref_root.findall("track")
    if not ref_tracks:
        failures.append("lsdvd lists no title in the reference")
    if len(tracks) != len(ref_tracks):
        failures.append(f"{len(tracks)} titles, the reference has {len(ref_tracks)}")
    for element in DIFFERING:
        ref_root.remove(ref_root.find(element))
        root.remove(root.find(element))
    ours, theirs = flat(root), flat(ref_root)
    for i in range(max(len(ours), len(theirs))):
        a = ours[i] if i < len(ours) else "(nothing)"
        b = theirs[i] if i < len(theirs) else "(nothing)"
        if a != b:
            failures.append(f"ours {a}  reference {b}")
    for f in failures:
        print(f"FAIL: {f}")
    print(f"{len(tracks)} titles compared, {len(ours)} values; "
          f"{0 if failures else 1} passed, {1 if failures else 0} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

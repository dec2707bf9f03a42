#!/usr/bin/env python3
"""Burns every extracted folder into an image, as a user copying the disc would.

  burn.py OUTDIR NAME...

For each NAME, genisoimage -dvd-video makes OUTDIR/NAME.iso (volume label TEMPVMGI) from the
folder OUTDIR/NAME. genisoimage reads VIDEO_TS.IFO to lay the title sets out where the Video
Manager says they start, and pads to get there; it must say nothing else than its usual totals
and that one pad behind VIDEO_TS.BUP (the gap we leave before the first title set).
Exit status 0 when every image was made without a complaint.
"""

import re
import subprocess
import sys

LABEL = "TEMPVMGI"
GAP_BEFORE_FIRST_TITLE_SET = 16
USUAL = [re.compile(p) for p in (
    r"^Total translation table size: \d+$",
    r"^Total rockridge attributes bytes: \d+$",
    r"^Total directory bytes: \d+$",
    r"^Path table size\(bytes\): \d+$",
    r"^Max brk space used [0-9a-f]+$",
    r"^\d+ extents written \(\d+ MB\)$",
)]
PAD = re.compile(r"^The pad was (\d+) for file (\S+)$")


def main(argv):
    if len(argv) < 2:
        sys.exit(__doc__)
    outdir, names = argv[0], argv[1:]
    failed = 0
    for name in names:
        folder = f"{outdir}/{name}"
        proc = subprocess.run(["genisoimage", "-dvd-video", "-input-charset", "utf-8", "-V", LABEL,
                               "-o", f"{folder}.iso", folder],
                              stdin=subprocess.DEVNULL, capture_output=True, text=True)
        problems = []
        if proc.returncode != 0:
            problems.append(f"exit status {proc.returncode}")
        pads = []
        for line in (proc.stdout + proc.stderr).splitlines():
            m = PAD.match(line)
            if m:
                pads.append((m.group(2), int(m.group(1))))
            elif not any(p.match(line) for p in USUAL):
                problems.append(f"genisoimage said: {line}")
        if pads != [("VIDEO_TS.BUP", GAP_BEFORE_FIRST_TITLE_SET)]:
            problems.append(f"pads {pads}, want one of {GAP_BEFORE_FIRST_TITLE_SET} sectors "
                            f"behind VIDEO_TS.BUP")
        for p in problems:
            print(f"FAIL: {name}: {p}")
        failed += bool(problems)
    print(f"{len(names) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

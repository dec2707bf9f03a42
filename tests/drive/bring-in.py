#!/usr/bin/env python3
"""Copies host programs, with the shared libraries and the loader they need, into a folder laid
out as the guest's root: each file at its host path below DEST. run-guest.py --program does the
same into the guest's initramfs; this shows what it would bring, or fills a folder for another
way in.

  bring-in.py [--list] DEST PROGRAM...

With --list only the host paths are printed, one a line, and DEST is left alone.
"""

import argparse
import os
import shutil
import sys
from pathlib import Path

import guest as g


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--list", action="store_true", help="print the files, copy nothing")
    parser.add_argument("dest", type=Path)
    parser.add_argument("programs", nargs="+", type=Path)
    a = parser.parse_args()
    for path in g.closure(a.programs):
        print(path)
        if not a.list:
            target = a.dest / path.lstrip("/")
            target.parent.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(path, target)  # the file a link names, not the link
            os.chmod(target, os.stat(path).st_mode & 0o777)


if __name__ == "__main__":
    try:
        main()
    except g.GuestError as e:
        print(f"bring-in: {e}", file=sys.stderr)
        sys.exit(1)

#!/usr/bin/env python3
"""Prepares the discs of the conformance tests.

  prepare.py MAKER EXTRACT SAMPLE_DIR OUTDIR [TOOL]

SAMPLE_DIR holds the sample maker's default disc (two-sets). This makes the further discs with
MAKER --disc into OUTDIR/discs/NAME and, for every disc and layout, extracts the image through
the plug-in with EXTRACT into OUTDIR/NAME-LAYOUT. Beside each it lays out NAME-LAYOUT-only-IFO
and NAME-LAYOUT-only-BUP: the same folder with one copy of the Video Manager left out, since
libdvdread quietly takes the backup when the information file does not pass its checks.
With TOOL (the command-line tool), its `extract` must write the same files as EXTRACT.
Exit status 0 when everything was made.
"""

import json
import os
import shutil
import subprocess
import sys

FURTHER_DISCS = ["one-set", "many-sets"]


def run(args):
    proc = subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if proc.returncode != 0:
        sys.exit(f"{' '.join(args)} failed with status {proc.returncode}:\n"
                 f"{proc.stdout}{proc.stderr}")


def fresh(path):
    if os.path.lexists(path):
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path)
        else:
            os.remove(path)


def copy_without(src, dst, left_out):
    """dst/VIDEO_TS and dst/AUDIO_TS as in src, without the file left_out."""
    fresh(dst)
    for folder in ("AUDIO_TS", "VIDEO_TS"):
        os.makedirs(os.path.join(dst, folder))
    for name in os.listdir(os.path.join(src, "VIDEO_TS")):
        if name != left_out:
            shutil.copyfile(os.path.join(src, "VIDEO_TS", name), os.path.join(dst, "VIDEO_TS", name))


def same_trees(a, b):
    """Differences between the files below folders a and b, as sentences."""
    def files(top):
        found = {}
        for root, dirs, names in os.walk(top):
            rel = os.path.relpath(root, top)
            found.update({os.path.normpath(os.path.join(rel, d)) + "/": None for d in dirs})
            for n in names:
                with open(os.path.join(root, n), "rb") as f:
                    found[os.path.normpath(os.path.join(rel, n))] = f.read()
        return found
    fa, fb = files(a), files(b)
    return ([f"{n}: only in {a}" for n in sorted(fa.keys() - fb.keys())] +
            [f"{n}: only in {b}" for n in sorted(fb.keys() - fa.keys())] +
            [f"{n}: differs" for n in sorted(fa.keys() & fb.keys()) if fa[n] != fb[n]])


def main(argv):
    if len(argv) not in (4, 5):
        sys.exit(__doc__)
    maker, extract, sample_dir, outdir = argv[:4]
    tool = argv[4] if len(argv) == 5 else None
    discs_dir = os.path.join(outdir, "discs")
    os.makedirs(discs_dir, exist_ok=True)
    link = os.path.join(discs_dir, "two-sets")
    fresh(link)
    os.symlink(os.path.abspath(sample_dir), link)
    for disc in FURTHER_DISCS:
        run([sys.executable, maker, "--disc", disc, os.path.join(discs_dir, disc)])

    for disc in ["two-sets"] + FURTHER_DISCS:
        with open(os.path.join(discs_dir, disc, "manifest.json")) as f:
            manifest = json.load(f)
        for layout, lay in manifest["layouts"].items():
            image = os.path.join(discs_dir, disc, lay["image"])
            folder = os.path.join(outdir, f"{disc}-{layout}")
            fresh(folder)
            run([extract, image, folder] + (["--anchor"] if lay["medium_type"] else []))
            if tool:
                by_tool = folder + "-by-tool"
                fresh(by_tool)
                run([tool, "extract", "--progress", "never", "--medium",
                     "anchor" if lay["medium_type"] else "track-end", image, by_tool])
                differences = same_trees(folder, by_tool)
                if differences:
                    sys.exit(f"{tool} extract and {extract} disagree on {image}:\n"
                             + "\n".join(differences))
                shutil.rmtree(by_tool)
            copy_without(folder, folder + "-only-IFO", "VIDEO_TS.BUP")
            copy_without(folder, folder + "-only-BUP", "VIDEO_TS.IFO")
    print("prepared", outdir)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

#!/usr/bin/env python3
"""tempvmgi info must report every title as lsdvd reports it for the extracted folder.

  info_lsdvd_compare.py TOOL IMAGE MEDIUM FOLDER [--unreadable-ifo]

TOOL: the command-line tool; IMAGE: a sample disc image, read with --medium MEDIUM; FOLDER: the
same disc extracted through the plug-in. For every title: its title set and number in the set,
its length, each chapter's length and first cell, each cell's length and sectors, the video
format, and each audio stream's language, format, sample rate and channels and each
sub-picture stream's language must agree with lsdvd -Oy -x FOLDER.

With --unreadable-ifo, a GNU ddrescue mapfile marks the sectors of every VTS_nn_0.IFO
unreadable: info must then read each title set from its VTS_nn_0.BUP, say so, and still agree.
Exit status 0 when everything agreed.
"""

import ast
import json
import os
import subprocess
import sys
import tempfile

SECTOR = 2048
AUDIO_FORMATS = {"AC-3": "ac3", "MPEG-1": "mpeg1", "MPEG-2": "mpeg2", "LPCM": "lpcm",
                 "SDDS": "sdds", "DTS": "dts"}
ASPECTS = {"4:3": "4/3", "16:9": "16/9"}


def lsdvd(folder):
    proc = subprocess.run(["lsdvd", "-Oy", "-x", folder], stdin=subprocess.DEVNULL,
                          capture_output=True, text=True)
    start = proc.stdout.find("lsdvd = {")
    if proc.returncode != 0 or start < 0:
        sys.exit(f"lsdvd {folder} failed with status {proc.returncode}:\n{proc.stdout}{proc.stderr}")
    return ast.literal_eval(proc.stdout[start + len("lsdvd = "):])


def info(tool, image, medium, extra=()):
    proc = subprocess.run([tool, "info", "--json", "--medium", medium, image, *extra],
                          stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if proc.returncode != 0:
        sys.exit(f"tempvmgi info {image} failed with status {proc.returncode}:\n{proc.stderr}")
    return json.loads(proc.stdout)


def ms(seconds):
    """lsdvd prints milliseconds as seconds with three decimals."""
    return round(seconds * 1000)


def write_mapfile(path, image, bad):
    """A finished rescue of the whole image except the sector ranges in bad."""
    size = os.path.getsize(image)
    lines = ["# made by the test", "0x00000000  +  1"]
    at = 0
    for first, count in sorted(bad):
        if first * SECTOR > at:
            lines.append(f"0x{at:08X}  0x{first * SECTOR - at:08X}  +")
        lines.append(f"0x{first * SECTOR:08X}  0x{count * SECTOR:08X}  -")
        at = (first + count) * SECTOR
    if at < size:
        lines.append(f"0x{at:08X}  0x{size - at:08X}  +")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def compare(ours, theirs, failures):
    tracks = theirs["track"]
    if len(ours["titles"]) != len(tracks):
        failures.append(f"{len(ours['titles'])} titles, lsdvd lists {len(tracks)}")
    values = 0

    def same(what, a, b, tolerance=0):
        nonlocal values
        values += 1
        if isinstance(a, int) and isinstance(b, int):
            differ = abs(a - b) > tolerance
        else:
            differ = a is None or a != b
        if differ:
            failures.append(f"{what}: info {a!r}, lsdvd {b!r}")

    for t, track in zip(ours["titles"], tracks):
        n = t["number"]
        if t["error"] is not None:
            failures.append(f"title {n}: {t['error']}")
            continue
        same(f"title {n} title set", t["title_set"], track["vts"])
        same(f"title {n} title in set", t["title_in_set"], track["ttn"])
        # lsdvd counts a frame of 29.97 Hz material in whole milliseconds as we do, but rounds
        # through a float: a millisecond either way.
        same(f"title {n} length", t["duration_ms"], ms(track["length"]), 1)
        same(f"title {n} standard", t["video"]["standard"], track["format"])
        same(f"title {n} aspect", ASPECTS.get(t["video"]["aspect"]), track["aspect"])
        same(f"title {n} width", t["video"]["width"], track["width"])
        same(f"title {n} height", t["video"]["height"], track["height"])
        chapters = t["chapter_list"]
        same(f"title {n} chapters", len(chapters), len(track["chapter"]))
        same(f"title {n} chapters in the title table", t["chapters"], len(track["chapter"]))
        for i, (c, theirs_c) in enumerate(zip(chapters, track["chapter"])):
            end = chapters[i + 1]["start_ms"] if i + 1 < len(chapters) else t["duration_ms"]
            same(f"title {n} chapter {i + 1} length", end - c["start_ms"],
                 ms(theirs_c["length"]), 1)
            same(f"title {n} chapter {i + 1} first cell", c["first_cell"], theirs_c["startcell"])
        same(f"title {n} cells", len(t["cells"]), len(track["cell"]))
        for i, (c, theirs_c) in enumerate(zip(t["cells"], track["cell"])):
            same(f"title {n} cell {i + 1} length", c["duration_ms"], ms(theirs_c["length"]), 1)
            same(f"title {n} cell {i + 1} first sector", c["first_sector"],
                 theirs_c["first_sector"])
            same(f"title {n} cell {i + 1} last sector", c["last_sector"], theirs_c["last_sector"])
        same(f"title {n} audio streams", len(t["audio"]), len(track["audio"]))
        for i, (a, theirs_a) in enumerate(zip(t["audio"], track["audio"])):
            same(f"title {n} audio {i + 1} language", a["language"] or "xx", theirs_a["langcode"])
            same(f"title {n} audio {i + 1} format", AUDIO_FORMATS.get(a["format"]),
                 theirs_a["format"])
            same(f"title {n} audio {i + 1} sample rate", a["sample_rate"], theirs_a["frequency"])
            same(f"title {n} audio {i + 1} channels", a["channels"], theirs_a["channels"])
        same(f"title {n} sub-picture streams", len(t["subpictures"]), len(track["subp"]))
        for i, (s, theirs_s) in enumerate(zip(t["subpictures"], track["subp"])):
            same(f"title {n} sub-picture {i + 1} language", s["language"] or "xx",
                 theirs_s["langcode"])
    return values


def main(argv):
    unreadable_ifo = "--unreadable-ifo" in argv
    argv = [a for a in argv if a != "--unreadable-ifo"]
    if len(argv) != 4:
        sys.exit(__doc__)
    tool, image, medium, folder = argv
    theirs = lsdvd(folder)
    failures = []
    if unreadable_ifo:
        plain = info(tool, image, medium)
        bad = [(f["start_sector"], (f["size"] + SECTOR - 1) // SECTOR) for f in plain["files"]
               if f["path"].endswith("_0.IFO") and f["path"] != "VIDEO_TS/VIDEO_TS.IFO"]
        if not bad:
            failures.append("info lists no title set information file")
        with tempfile.TemporaryDirectory() as work:
            mapfile = os.path.join(work, "disc.map")
            write_mapfile(mapfile, image, bad)
            ours = info(tool, image, medium, ["--mapfile", mapfile])
        for t in ours["titles"]:
            backup = f"VIDEO_TS/VTS_{t['title_set']:02d}_0.BUP"
            if t["information_file"] != backup:
                failures.append(f"title {t['number']} read from {t['information_file']!r}, "
                                f"not {backup}")
            problem = t["information_file_problem"] or ""
            if "cannot be read" not in problem or "unreadable" not in problem:
                failures.append(f"title {t['number']}: the problem with the information file "
                                f"is given as {problem!r}")
    else:
        ours = info(tool, image, medium)
        for t in ours["titles"]:
            ifo = f"VIDEO_TS/VTS_{t['title_set']:02d}_0.IFO"
            if t["information_file"] != ifo or t["information_file_problem"] is not None:
                failures.append(f"title {t['number']} read from {t['information_file']!r} "
                                f"({t['information_file_problem']}), not {ifo}")
    if ours.get("format_version") != 2:
        failures.append(f"format_version {ours.get('format_version')!r}, not 2")
    values = compare(ours, theirs, failures)
    for f in failures:
        print(f"FAIL: {f}")
    print(f"{len(ours['titles'])} titles compared, {values} values, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

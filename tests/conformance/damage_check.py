#!/usr/bin/env python3
"""tempvmgi export of a sample disc whose sectors were zero-filled, judged by ffmpeg.

  damage_check.py TOOL IMAGE MEDIUM [--run R] [--every N] [--keep DIR]

A copy of IMAGE has R sectors of video out of every N (default 8 of 264: 3 %, as a scratch
takes them, a run at a time) filled with zeros, as a reader that gave up on them without a
mapfile leaves them (dd conv=noerror,sync, ddrescue without its mapfile). Every title is exported from it, read with --medium MEDIUM, and checked:
- the export succeeds and warns of the resyncs and of what they cost;
- each audio stream of each Matroska file holds as many frames as ffmpeg's stream copy of the
  same damaged program stream (export --format mpg) holds, and no fewer than of the undamaged
  one: no audio frame is lost to sectors that held none;
- ffmpeg decodes every stream of the Matroska file without an error: the pictures the damage
  cut are left out, not passed on.
Exit status 0 when every check passed.
"""

import argparse
import json
import os
import shutil
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing of the run in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from export_check import SECTOR, check, failures, run  # noqa: E402


def video_sector(sector):
    """Whether the sector is a pack of MPEG-2 video (a pack header, then a video packet)."""
    if sector[:4] != b"\x00\x00\x01\xba" or (sector[4] >> 6) != 1:
        return False
    at = 14 + (sector[13] & 7)
    return sector[at:at + 4] == b"\x00\x00\x01\xe0"


def zero_video(source, target, run, every):
    """Copies source to target with run video sectors of every `every` zeroed; returns how
    many."""
    zeroed = 0
    seen = 0
    with open(source, "rb") as src, open(target, "wb") as dst:
        while True:
            sector = src.read(SECTOR)
            if not sector:
                break
            if len(sector) == SECTOR and video_sector(sector):
                seen += 1
                if seen % every < run:
                    sector = bytes(SECTOR)
                    zeroed += 1
            dst.write(sector)
    return zeroed


def audio_packets(path):
    """The audio streams' packet counts, in the order of the file's streams."""
    proc = run(["ffprobe", "-v", "error", "-count_packets", "-select_streams", "a",
                "-show_entries", "stream=index,codec_name,nb_read_packets", "-of", "json", path])
    if proc.returncode != 0:
        sys.exit(f"ffprobe {path} failed: {proc.stderr}")
    return [(s["codec_name"], int(s["nb_read_packets"])) for s in json.loads(proc.stdout)["streams"]]


def stream_copy_audio(mpg, folder):
    """The audio frames of ffmpeg's stream copy of the program stream, per stream."""
    mka = os.path.join(folder, os.path.basename(mpg) + ".mka")
    proc = run(["ffmpeg", "-v", "error", "-y", "-i", mpg, "-map", "0:a", "-c", "copy", mka])
    if proc.returncode != 0:
        sys.exit(f"ffmpeg's stream copy of {mpg} failed: {proc.stderr}")
    return audio_packets(mka)


def export(tool, image, medium, folder, *extra):
    os.makedirs(folder, exist_ok=True)
    return run([tool, "export", "--medium", medium, "--progress", "never", "--force", *extra,
                image, folder])


def titles_in(folder, suffix):
    return sorted(name for name in os.listdir(folder) if name.endswith(suffix))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tool")
    parser.add_argument("image")
    parser.add_argument("medium")
    parser.add_argument("--run", type=int, default=8)
    parser.add_argument("--every", type=int, default=264)
    parser.add_argument("--keep", help="work in this folder and leave it")
    args = parser.parse_args()

    work = args.keep or tempfile.mkdtemp(prefix="tempvmgi-damage-")
    os.makedirs(work, exist_ok=True)
    try:
        damaged = os.path.join(work, "damaged.img")
        zeroed = zero_video(args.image, damaged, args.run, args.every)
        if not check(zeroed > 0, "the image has no video sectors to zero"):
            return finish()

        intact_mpg = export(args.tool, args.image, args.medium, os.path.join(work, "intact-mpg"),
                            "--format", "mpg")
        check(intact_mpg.returncode == 0, f"export --format mpg of the intact image: "
              f"status {intact_mpg.returncode}: {intact_mpg.stderr}")
        mpg = export(args.tool, damaged, args.medium, os.path.join(work, "mpg"), "--format", "mpg")
        check(mpg.returncode == 0, f"export --format mpg: status {mpg.returncode}: {mpg.stderr}")
        mkv = export(args.tool, damaged, args.medium, os.path.join(work, "mkv"))
        check(mkv.returncode == 0, f"export: status {mkv.returncode}: {mkv.stderr}")
        check("resync" in mkv.stderr and "lost" in mkv.stderr,
              f"export warns of no resync in damaged data: {mkv.stderr!r}")

        for name in titles_in(os.path.join(work, "mkv"), ".mkv"):
            title = name[:-len(".mkv")]
            mkv_path = os.path.join(work, "mkv", name)
            ours = audio_packets(mkv_path)
            copied = stream_copy_audio(os.path.join(work, "mpg", title + ".mpg"), work)
            intact = stream_copy_audio(os.path.join(work, "intact-mpg", title + ".mpg"), work)
            check(sorted(ours) == sorted(copied),
                  f"{name}: audio frames {ours}, ffmpeg's stream copy of the same data {copied}")
            for (codec, n), (_, whole) in zip(sorted(ours), sorted(intact)):
                check(n >= whole, f"{name}: {codec} lost frames to video sectors: {n} of {whole}")
            decoded = run(["ffmpeg", "-v", "error", "-i", mkv_path, "-map", "0", "-f", "null", "-"])
            check(decoded.returncode == 0 and decoded.stderr.strip() == "",
                  f"{name}: ffmpeg decodes it with errors: {decoded.stderr[:2000]}")
            print(f"{name}: {zeroed} video sectors zeroed; audio {ours}, ffmpeg's copy {copied}")
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)
    return finish()


def finish():
    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

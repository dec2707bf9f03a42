#!/usr/bin/env python3
"""tempvmgi export of a sample disc, judged by ffprobe and ffmpeg.

  export_check.py TOOL IMAGE MEDIUM FOLDER

TOOL: the command-line tool; IMAGE: a sample disc image, read with --medium MEDIUM; FOLDER: the
same disc extracted through the plug-in. Exports every title and checks, against what info
reports for it:
- Matroska: one "Title NN.mkv" per title and nothing else; the duration within two frames of
  the program chain's, the chapters at the programs' starts, one video stream and every audio
  and sub-picture stream with its language, one audio frame to a block, every video frame
  decodable end to end; the display aspect and the frame rate of the title set's video, the
  default flag on the video and the first audio track only, the tracks' names, the segment's
  title, and the sub-pictures' frame size and 16 colours;
- --format mpg: the bytes of the title's cells, as the extracted VOB files hold them;
- no overwriting without --force, --titles choosing and refusing numbers;
- a title with unreadable sectors (a GNU ddrescue mapfile): without --skip-errors nothing is
  left behind; with it, status 4, the report names the title, the time and the sectors, the
  program stream lacks exactly those sectors and the Matroska file plays past the hole to the
  end.
Exit status 0 when every check passed.
"""

import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

SECTOR = 2048
LANGUAGES = {"en": "eng", "de": "ger", "fr": "fre", "es": "spa", "it": "ita"}
CODECS = {"AC-3": "ac3", "MPEG-1": "mp2", "MPEG-2": "mp2", "LPCM": "pcm_dvd", "DTS": "dts"}
FRAME_MS = {"PAL": 40.0, "NTSC": 1001 / 30}
FRAME_RATES = {"PAL": "25/1", "NTSC": "30000/1001"}
# The tracks' names: "English AC-3 5.1".
LANGUAGE_NAMES = {"en": "English", "de": "German", "fr": "French", "es": "Spanish",
                  "it": "Italian"}
CODING_NAMES = {"AC-3": "AC-3", "MPEG-1": "MPEG-1 Layer II", "MPEG-2": "MPEG-2 Layer II",
                "LPCM": "LPCM", "DTS": "DTS"}
LAYOUTS = {"mono": "1.0", "stereo": "2.0", "5.1": "5.1", "5.1(side)": "5.1"}

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
    return ok


def run(args):
    return subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, text=True)


def tool_run(tool, image, medium, *args):
    return run([tool, *args[:1], "--medium", medium, image, *args[1:]])


def ffprobe(path):
    proc = run(["ffprobe", "-v", "error", "-count_frames", "-count_packets", "-show_format",
                "-show_streams", "-show_chapters", "-show_data", "-of", "json", path])
    if proc.returncode != 0:
        sys.exit(f"ffprobe {path} failed: {proc.stderr}")
    return json.loads(proc.stdout)


def last_video_time(path):
    """The presentation time of the last video frame, in seconds."""
    proc = run(["ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                "frame=pts_time", "-of", "json", path])
    frames = json.loads(proc.stdout or "{}").get("frames", [])
    times = [float(f["pts_time"]) for f in frames if f.get("pts_time") not in (None, "N/A")]
    return max(times) if times else None


def video_times(path, genpts=False):
    """The presentation times of the video packets in display order, in seconds from the
    file's start; with genpts, those libavformat finds by reading ahead where the stream gives
    none."""
    proc = run(["ffprobe", "-v", "error", *(["-fflags", "+genpts"] if genpts else []),
                "-select_streams", "v", "-show_entries",
                "packet=pts_time:format=start_time", "-of", "json", path])
    data = json.loads(proc.stdout or "{}")
    start = float(data.get("format", {}).get("start_time", 0) or 0)
    return sorted(float(p["pts_time"]) - start for p in data.get("packets", [])
                  if p.get("pts_time") not in (None, "N/A"))


def title_bytes(folder, title, lost=()):
    """The bytes of the title's cells from the extracted files, less the lost sectors."""
    data = bytearray()
    for e in title["extents"]:
        with open(os.path.join(folder, e["file"]), "rb") as f:
            f.seek(e["first_byte"])
            chunk = f.read(e["bytes"])
        for sector in range(len(chunk) // SECTOR):
            disc_sector = e["first_sector"] + sector
            if disc_sector not in lost:
                data += chunk[sector * SECTOR:(sector + 1) * SECTOR]
    return bytes(data)


def hexdump_bytes(dump):
    """The bytes of ffprobe's hex dump ("00000000: 7369 7a65 ...  size...")."""
    data = bytearray()
    for line in (dump or "").splitlines():
        words = line.split(":", 1)[1][:41].split() if ":" in line else []
        data += bytes.fromhex("".join(words))
    return bytes(data)


def disc_label(image):
    """The label export names the disc by in the segment's title: the image's base name."""
    base = os.path.splitext(os.path.basename(image))[0]
    return re.sub(r"[^A-Z0-9_]", "_", base.upper())[:32]


def check_metadata(name, probe, t, label):
    """Aspect, frame rate, default flags, names and the sub-pictures' colours."""
    streams = probe["streams"]
    want_title = f"{label} - Title {t['number']:02d}"
    got_title = probe["format"].get("tags", {}).get("title")
    check(got_title == want_title, f"{name}: the segment's title is {got_title!r}, not {want_title!r}")
    video = [s for s in streams if s["codec_type"] == "video"]
    audio = [s for s in streams if s["codec_type"] == "audio"]
    subtitles = [s for s in streams if s["codec_type"] == "subtitle"]
    if video:
        v = video[0]
        if t["video"]["aspect"] in ("4:3", "16:9"):
            check(v.get("display_aspect_ratio") == t["video"]["aspect"],
                  f"{name}: the picture shows at {v.get('display_aspect_ratio')}, the title set "
                  f"says {t['video']['aspect']}")
        want_rate = FRAME_RATES[t["video"]["standard"]]
        check(v.get("avg_frame_rate") == want_rate,
              f"{name}: frame rate {v.get('avg_frame_rate')}, the title {want_rate}")
    defaults = [s["index"] for s in streams if s["disposition"]["default"]]
    want = [s["index"] for s in video[:1] + audio[:1]]
    check(defaults == want, f"{name}: default tracks {defaults}, not {want}")
    for s, a in zip(audio, t["audio"]):
        words = [LANGUAGE_NAMES[a["language"]]] if a["language"] in LANGUAGE_NAMES else []
        words += [CODING_NAMES[a["format"]], LAYOUTS.get(s.get("channel_layout"), "?")]
        got = s.get("tags", {}).get("title")
        check(got == " ".join(words), f"{name}: audio track {s['index']} is named {got!r}")
    for s, p in zip(subtitles, t["subpictures"]):
        words = f"{LANGUAGE_NAMES[p['language']]} sub-pictures" if p["language"] in \
            LANGUAGE_NAMES else "Sub-pictures"
        got = s.get("tags", {}).get("title")
        check(got == words, f"{name}: sub-picture track {s['index']} is named {got!r}")
        text = hexdump_bytes(s.get("extradata")).decode("ascii", "replace")
        size = f"size: {t['video']['width']}x{t['video']['height']}\n"
        palette = re.search(r"^palette: ((?:[0-9a-f]{6}, ){15}[0-9a-f]{6})$", text, re.M)
        check(text.startswith(size) and palette is not None,
              f"{name}: sub-picture track {s['index']} has no size and palette: {text!r}")


def frame_md5(path, at, *decoder):
    """The MD5 of the picture at time at with the first sub-picture stream drawn over it."""
    proc = subprocess.run(["ffmpeg", "-v", "error", "-nostdin", *decoder, "-i", path,
                           "-filter_complex", "[0:v][0:s:0]overlay[o]", "-map", "[o]",
                           "-ss", f"{at:.3f}", "-frames:v", "1", "-f", "rawvideo", "-pix_fmt",
                           "rgb24", "-"], stdin=subprocess.DEVNULL, capture_output=True)
    return hashlib.md5(proc.stdout).hexdigest() if proc.returncode == 0 and proc.stdout else None


def check_subpicture_colours(path, t, folder):
    """The first sub-picture drawn in the colours of the Matroska file's palette, as ffmpeg's
    decoder draws it with the colours it reads from the title set's information file itself.
    That decoder reads the set's first program chain: the first title's."""
    name = os.path.basename(path)
    proc = run(["ffprobe", "-v", "error", "-select_streams", "s:0", "-show_entries",
                "packet=pts_time,duration_time:format=start_time", "-of", "json", path])
    data = json.loads(proc.stdout or "{}")
    packets = [p for p in data.get("packets", []) if p.get("pts_time") not in (None, "N/A")]
    if not packets:
        return
    start = float(data.get("format", {}).get("start_time", 0) or 0)
    first = packets[0]
    shown = float(first["duration_time"]) if first.get("duration_time") not in (None, "N/A") \
        else 0.5
    at = float(first["pts_time"]) - start + min(shown, 1.0) / 2
    ifo = os.path.join(folder, t["information_file"])
    ours, theirs = frame_md5(path, at), frame_md5(path, at, "-ifo_palette", ifo)
    check(ours is not None and ours == theirs,
          f"{name}: the sub-picture at {at:.2f} s is drawn in other colours than the title "
          f"set's ({ours}, {theirs})")


def listing(folder):
    return sorted(os.listdir(folder)) if os.path.isdir(folder) else []


def check_mkv(path, t, label, hole=False):
    name = os.path.basename(path)
    probe = ffprobe(path)
    check_metadata(name, probe, t, label)
    frame = FRAME_MS[t["video"]["standard"]]
    duration = float(probe["format"]["duration"]) * 1000
    check(abs(duration - t["duration_ms"]) <= 2 * frame,
          f"{name}: {duration:.0f} ms long, the program chain {t['duration_ms']} ms")
    chapters = probe["chapters"]
    check(len(chapters) == len(t["chapter_list"]),
          f"{name}: {len(chapters)} chapters, the title {len(t['chapter_list'])}")
    for c, want in zip(chapters, t["chapter_list"]):
        start = float(c["start_time"]) * 1000
        check(abs(start - want["start_ms"]) < 1,
              f"{name}: chapter {want['number']} at {start:.0f} ms, the title {want['start_ms']}")
    streams = probe["streams"]
    video = [s for s in streams if s["codec_type"] == "video"]
    audio = [s for s in streams if s["codec_type"] == "audio"]
    subtitles = [s for s in streams if s["codec_type"] == "subtitle"]
    check(len(streams) == 1 + len(t["audio"]) + len(t["subpictures"]),
          f"{name}: {len(streams)} streams, the title has 1 video, {len(t['audio'])} audio, "
          f"{len(t['subpictures'])} sub-picture")
    check(len(video) == 1 and video[0]["codec_name"] == "mpeg2video",
          f"{name}: video {[s['codec_name'] for s in video]}")
    ours = sorted((s["codec_name"], s.get("tags", {}).get("language")) for s in audio)
    want = sorted((CODECS[a["format"]], LANGUAGES.get(a["language"], a["language"]))
                  for a in t["audio"])
    check(ours == want, f"{name}: audio {ours}, the title {want}")
    for s in audio:
        # One coded frame to a block: a demuxer takes a block for one frame, and so does an MP4
        # remux (LPCM is cut as the packets hold it).
        if s["codec_name"] in ("ac3", "mp2", "dts") and not hole:
            check(s.get("nb_read_packets") == s.get("nb_read_frames"),
                  f"{name}: {s['codec_name']} stream {s['index']} has {s.get('nb_read_frames')} "
                  f"frames in {s.get('nb_read_packets')} blocks")
    ours = sorted(s.get("tags", {}).get("language") for s in subtitles)
    want = sorted(LANGUAGES.get(s["language"], s["language"]) for s in t["subpictures"])
    check(ours == want, f"{name}: sub-pictures {ours}, the title {want}")
    if video:
        frames = int(video[0].get("nb_read_frames", 0))
        expected = t["duration_ms"] / frame
        if hole:
            # Frames are lost with the hole; those behind it play to the title's end.
            end = last_video_time(path)
            check(end is not None and end * 1000 >= t["duration_ms"] - 3 * frame,
                  f"{name}: the last frame plays at {end} s, the title is {t['duration_ms']} ms")
            check(0 < frames < expected, f"{name}: {frames} frames with a hole, of {expected:.0f}")
        else:
            check(abs(frames - expected) <= 1, f"{name}: {frames} frames, the title {expected:.0f}")
            decode = run(["ffmpeg", "-v", "error", "-nostdin", "-i", path, "-f", "null", "-"])
            check(decode.returncode == 0 and decode.stdout + decode.stderr == "",
                  f"{name}: ffmpeg decoding says: {decode.stderr.strip()}")


def main(argv):
    if len(argv) != 4:
        sys.exit(__doc__)
    tool, image, medium, folder = argv
    info = json.loads(tool_run(tool, image, medium, "info", "--json").stdout)
    titles = info["titles"]
    names = [f"Title {t['number']:02d}.mkv" for t in titles]
    with tempfile.TemporaryDirectory() as work:
        out = os.path.join(work, "out")
        r = tool_run(tool, image, medium, "export", out, "--progress", "never")
        if not check(r.returncode == 0, f"export: status {r.returncode}: {r.stderr}"):
            return finish()
        said = r.stderr.splitlines()
        check(len(said) == 1 and said[0].startswith(f"tempvmgi: exported {len(names)} title"),
              f"export said more than its summary: {r.stderr}")
        check(listing(out) == names, f"export wrote {listing(out)}, not {names}")
        for t, name in zip(titles, names):
            check_mkv(os.path.join(out, name), t, disc_label(image))
            if t["subpictures"] and t["title_in_set"] == 1:
                check_subpicture_colours(os.path.join(out, name), t, folder)

        # The program stream as it is.
        mpg = os.path.join(work, "mpg")
        r = tool_run(tool, image, medium, "export", mpg, "--format", "mpg", "--progress", "never")
        check(r.returncode == 0, f"export --format mpg: status {r.returncode}: {r.stderr}")
        for t in titles:
            with open(os.path.join(mpg, f"Title {t['number']:02d}.mpg"), "rb") as f:
                check(f.read() == title_bytes(folder, t),
                      f"Title {t['number']:02d}.mpg differs from the title's cells")
            # Every picture of the Matroska file where the program stream shows it, each at
            # its own time.
            frame = FRAME_MS[t["video"]["standard"]] / 1000
            ours = video_times(os.path.join(out, f"Title {t['number']:02d}.mkv"))
            theirs = video_times(os.path.join(mpg, f"Title {t['number']:02d}.mpg"), True)
            name = f"Title {t['number']:02d}.mkv"
            check(len(ours) == len(theirs),
                  f"{name}: {len(ours)} pictures with times, the program stream {len(theirs)}")
            check(all(b > a for a, b in zip(ours, ours[1:])), f"{name}: two pictures at one time")
            off = [(a, b) for a, b in zip(ours, theirs) if abs(a - b) > frame]
            check(not off, f"{name}: pictures at other times than the program stream's: {off[:3]}")

        # Nothing is overwritten without --force; --titles picks and refuses.
        before = os.stat(os.path.join(out, names[0])).st_mtime_ns
        r = tool_run(tool, image, medium, "export", out, "--progress", "never")
        check(r.returncode == 1 and "already exists; use --force" in r.stderr,
              f"export over existing files: status {r.returncode}: {r.stderr}")
        check(os.stat(os.path.join(out, names[0])).st_mtime_ns == before, "a file was replaced")
        r = tool_run(tool, image, medium, "export", out, "--force", "--titles", "1",
                     "--progress", "never")
        check(r.returncode == 0, f"export --force: status {r.returncode}: {r.stderr}")
        check(listing(out) == names, f"export --force left {listing(out)}")
        last = len(titles)
        chosen = os.path.join(work, "chosen")
        r = tool_run(tool, image, medium, "export", chosen, "--titles", f"{last},1-1",
                     "--progress", "never")
        check(r.returncode == 0 and listing(chosen) == sorted({names[0], names[-1]}),
              f"--titles {last},1-1: status {r.returncode}, wrote {listing(chosen)}")
        # 2**32 + 1 is no title 1, however an unsigned number would wrap.
        for bad in [f"{last + 1}", "0", "1,x", "3-2", "4294967297", "1-4294967297",
                    "99999999999999999999"]:
            r = tool_run(tool, image, medium, "export", os.path.join(work, "none"), "--titles",
                         bad)
            check(r.returncode == 2 and f"--titles {bad}" in r.stderr,
                  f"--titles {bad}: status {r.returncode}: {r.stderr}")
            check(not os.path.exists(os.path.join(work, "none")), f"--titles {bad} wrote files")
        r = tool_run(tool, image, medium, "export", os.path.join(work, "none"), "--titles",
                     f"{last + 1}")
        valid = f"titles 1 to {last}" if last > 1 else "title 1 only"
        check(valid in r.stderr, f"--titles {last + 1} does not name the valid range: {r.stderr}")

        # A hole a third of the way into the longest title's first run of sectors.
        t = max(titles, key=lambda t: t["extents"][0]["bytes"])
        extent = t["extents"][0]
        sectors = extent["bytes"] // SECTOR
        first = extent["first_sector"] + sectors // 3
        count = max(1, sectors // 10)
        lost = set(range(first, first + count))
        mapfile = os.path.join(work, "hole.map")
        size = os.path.getsize(image)
        with open(mapfile, "w") as f:
            f.write("0x00000000  +  1\n"
                    f"0x00000000  0x{first * SECTOR:08X}  +\n"
                    f"0x{first * SECTOR:08X}  0x{count * SECTOR:08X}  -\n"
                    f"0x{(first + count) * SECTOR:08X}  0x{size - (first + count) * SECTOR:08X}  +\n")
        name = f"Title {t['number']:02d}"
        failed = os.path.join(work, "failed")
        r = tool_run(tool, image, medium, "export", failed, "--titles", str(t["number"]),
                     "--mapfile", mapfile, "--progress", "never")
        check(r.returncode == 1 and f"sector {first}" in r.stderr,
              f"a hole without --skip-errors: status {r.returncode}: {r.stderr}")
        check(listing(failed) == [], f"a failed export left {listing(failed)}")
        for form in ["mkv", "mpg"]:
            holed = os.path.join(work, "holed-" + form)
            r = tool_run(tool, image, medium, "export", holed, "--titles", str(t["number"]),
                         "--format", form, "--skip-errors", "--mapfile", mapfile,
                         "--progress", "never")
            check(r.returncode == 4, f"--skip-errors over a hole: status {r.returncode}: {r.stderr}")
            check(listing(holed) == sorted([f"{name}.{form}", "export-report.txt"]),
                  f"--skip-errors wrote {listing(holed)}")
            with open(os.path.join(holed, "export-report.txt")) as f:
                report = f.read()
            local = first - extent["first_sector"] + extent["first_byte"] // SECTOR
            for words in [f"{name}.{form}  title {t['number']}  about ",
                          f"{extent['file']} sectors {local}-{local + count - 1} "
                          f"(disc sectors {first}-{first + count - 1}): "
                          "marked unreadable",
                          f"({count} sectors)"]:
                check(words in report, f"the report does not say {words!r}:\n{report}")
            if form == "mpg":
                with open(os.path.join(holed, f"{name}.mpg"), "rb") as f:
                    check(f.read() == title_bytes(folder, t, lost),
                          f"{name}.mpg with a hole is not the title's cells less the hole")
            else:
                check_mkv(os.path.join(holed, f"{name}.mkv"), t, disc_label(image), hole=True)
    return finish()


def finish():
    for f in failures:
        print(f"FAIL: {f}")
    print(f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

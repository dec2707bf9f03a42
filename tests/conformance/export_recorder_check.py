#!/usr/bin/env python3
"""tempvmgi export of the recorder disc (tools/make-recorder-disc), judged by ffprobe, ffmpeg,
mkvinfo and mpv.

  export_recorder_check.py TOOL IMAGE MEDIUM MANIFEST [--expect-fail NAME,NAME...]

TOOL: the command-line tool; IMAGE: one of the disc's images, read with --medium MEDIUM;
MANIFEST: the disc's manifest.json (its "material" says which title carries what). Exports each
title alone, as Matroska and with --format mpg, then the whole disc in one run, and judges
each check by name:

  exit-status          every title exports with status 0 and writes its file
  whole-disc           exported in one run, the disc gives the file of every title that
                       exports alone, and status 0 only when every title does
  mkvinfo              mkvinfo reads every file without an error (not judged without mkvinfo)
  display-aspect       the video track's DisplayWidth/DisplayHeight, ffprobe's display
                       aspect ratio and the size mpv shows the picture at (where mpv is
                       installed) are the title set's 16:9 or 4:3
  video-md5            the decoded pictures' MD5s equal those of the program stream
  audio-md5            the decoded audio frames' MD5s equal those of the program stream; for
                       LPCM, the decoded samples
  chapters             the chapters start at the programs' starts
  pulldown-cadence     the film title's pictures step by three fields and two, never one
  subpicture-private   every S_VOBSUB track's CodecPrivate gives the frame size and a
                       16-colour palette holding the sub-pictures' colours
  late-subpicture      a sub-picture stream beginning 30 s into its title is in the file
  default-tracks       the first video and the first audio track have the default flag
  damaged-audio-frames on a copy of the image with zero-filled sectors over some of the video
                       of every title recorded in one piece with compressed audio (a
                       `dd conv=noerror,sync` image), every audio stream keeps as many frames as
                       ffmpeg's stream copy of the same data
  irregular-audio-headers  the same on a copy whose AC-3 packets' private stream 1 headers say
                       0 frames or point one byte off the first frame
  wild-timestamp       the same on a copy with one AC-3 packet's PTS 13 hours off, less the
                       frames of that packet; every picture kept
  libav-silent         no export, of the intact image or a damaged copy, prints a line of
                       libav's own log ("[matroska @ 0x…] …")

--expect-fail names the checks known to fail today: such a check that fails is reported as
expected; one that passes fails the run until it is taken off the list. A run of the tool that
crashes or that a sanitizer reports fails the run whatever is expected.
TEMPVMGI_RECORDER_EXPORT_STRICT=1 in the environment judges every check as expected to pass.
Exit status 0 when every check came out as expected.
"""

import argparse
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing of the run in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from export_check import LANGUAGES, SECTOR, run, video_times  # noqa: E402
import export_check  # noqa: E402

CHECKS = ["exit-status", "whole-disc", "mkvinfo", "display-aspect", "video-md5", "audio-md5",
          "chapters", "pulldown-cadence", "subpicture-private", "late-subpicture",
          "default-tracks", "damaged-audio-frames", "irregular-audio-headers", "wild-timestamp",
          "libav-silent"]
ASPECTS = {"16:9": 16 / 9, "4:3": 4 / 3}
# The title's audio format as info names it -> ffmpeg's codec in the program stream.
PS_CODECS = {"AC-3": "ac3", "MPEG-1": "mp2", "MPEG-2": "mp2", "LPCM": "pcm_dvd", "DTS": "dts"}
FIELD_MS = 1001 / 60
COLOUR_TOLERANCE = 24

# check name -> failure sentences; a check absent from it was not judged.
results = {}
# Runs of the tool that crashed or that a sanitizer reported: these fail the run whatever the
# checks are expected to do.
crashes = []
SANITIZER_SAYS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:")
# A line of libav's own log ("[matroska @ 0x55…] …"): the user hears the tool's sentences only.
LIBAV_LINE = re.compile(r"^\[[a-z0-9_]+ @ 0x[0-9a-f]+\]")


def tool_run(tool, image, medium, *args):
    r = export_check.tool_run(tool, image, medium, *args)
    if r.returncode < 0 or any(words in r.stderr for words in SANITIZER_SAYS):
        crashes.append(f"{' '.join(args)} on {os.path.basename(image)}: status {r.returncode}:"
                       f" {r.stderr.strip()[-2000:]}")
    if args and args[0] == "export":
        libav = [line for line in r.stderr.splitlines() if LIBAV_LINE.match(line)]
        judge("libav-silent", not libav, f"{' '.join(args)} on {os.path.basename(image)}: "
                                         f"{libav[:3]}")
    return r


def judge(name, ok, what):
    """Records one judgement of check name; what says what was wrong when not ok."""
    results.setdefault(name, [])
    if not ok:
        results[name].append(what)
    return ok


# --- Matroska elements ----------------------------------------------------------------------

def ebml_number(b, o, keep_marker):
    """A variable-length EBML number at o: (value, next offset); value None for 'unknown'."""
    first = b[o]
    length = 1
    while length <= 8 and not first & (0x80 >> (length - 1)):
        length += 1
    if length > 8:
        raise ValueError(f"no EBML length at byte {o}")
    value = first if keep_marker else first & (0xFF >> length)
    for i in range(1, length):
        value = value << 8 | b[o + i]
    if not keep_marker and value == (1 << (7 * length)) - 1:
        value = None
    return value, o + length


def ebml_children(b, start, end):
    """(id, payload start, payload end) of the elements from start to end."""
    o = start
    while o < end:
        element, o = ebml_number(b, o, True)
        size, o = ebml_number(b, o, False)
        stop = end if size is None else min(o + size, end)
        yield element, o, stop
        o = stop


def uint(b, start, end):
    return int.from_bytes(b[start:end], "big")


def matroska_tracks(path):
    """The tracks of a Matroska file as dicts of the elements the checks read."""
    with open(path, "rb") as f:
        b = f.read()
    tracks = []
    for element, s, e in ebml_children(b, 0, len(b)):
        if element != 0x18538067:  # Segment
            continue
        for child, cs, ce in ebml_children(b, s, e):
            if child == 0x1F43B675:  # Cluster: the tracks come before
                break
            if child != 0x1654AE6B:  # Tracks
                continue
            for entry, es, ee in ebml_children(b, cs, ce):
                if entry != 0xAE:
                    continue
                track = {"default": 1, "display_unit": 0}
                for field, fs, fe in ebml_children(b, es, ee):
                    if field == 0x83:
                        track["type"] = uint(b, fs, fe)
                    elif field == 0x86:
                        track["codec"] = b[fs:fe].decode("ascii", "replace")
                    elif field == 0x63A2:
                        track["private"] = bytes(b[fs:fe])
                    elif field == 0x88:
                        track["default"] = uint(b, fs, fe)
                    elif field == 0x22B59C:
                        track["language"] = b[fs:fe].decode("ascii", "replace").rstrip("\0")
                    elif field == 0xE0:
                        for v, vs, ve in ebml_children(b, fs, fe):
                            key = {0xB0: "pixel_width", 0xBA: "pixel_height",
                                   0x54B0: "display_width", 0x54BA: "display_height",
                                   0x54B2: "display_unit"}.get(v)
                            if key:
                                track[key] = uint(b, vs, ve)
                tracks.append(track)
    return tracks


# --- What ffmpeg decodes --------------------------------------------------------------------

def probe(path):
    proc = run(["ffprobe", "-v", "error", "-count_packets", "-show_streams", "-show_chapters",
                "-of", "json", path])
    return json.loads(proc.stdout) if proc.returncode == 0 else {"streams": [], "chapters": []}


def frame_hashes(path, stream):
    """The MD5 of every decoded frame of one stream (an ffmpeg stream specifier), in order."""
    proc = run(["ffmpeg", "-v", "error", "-nostdin", "-i", path, "-map", f"0:{stream}",
                "-fps_mode", "passthrough", "-f", "framemd5", "-"])
    return [line.rsplit(",", 1)[1].strip() for line in proc.stdout.splitlines()
            if line and not line.startswith("#")]


def sample_md5(path, stream):
    """(MD5, length) of a stream's decoded samples as 32-bit integers, whatever its packets."""
    proc = subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-i", path, "-map",
                           f"0:{stream}", "-c:a", "pcm_s32le", "-f", "s32le", "-"],
                          stdin=subprocess.DEVNULL, capture_output=True)
    return hashlib.md5(proc.stdout).hexdigest(), len(proc.stdout)


def program_stream_audio(mpg_probe, title):
    """For each of the title's audio streams, its stream index in the program stream: the k-th
    stream of a format is the k-th of its codec by stream id."""
    by_codec = {}
    for s in sorted((s for s in mpg_probe["streams"] if s["codec_type"] == "audio"),
                    key=lambda s: int(s.get("id", "0"), 16)):
        by_codec.setdefault(s["codec_name"], []).append(s["index"])
    seen, out = {}, []
    for a in title["audio"]:
        codec = PS_CODECS.get(a["format"])
        k = seen.get(codec, 0)
        seen[codec] = k + 1
        found = by_codec.get(codec, [])
        out.append(found[k] if k < len(found) else None)
    return out


def mkv_audio(mkv_probe, title):
    """For each of the title's audio streams, its stream index in the Matroska file, by
    language (the disc's titles never carry two streams of one language)."""
    out = []
    for a in title["audio"]:
        lang = LANGUAGES.get(a["language"], a["language"])
        found = [s["index"] for s in mkv_probe["streams"]
                 if s["codec_type"] == "audio" and s.get("tags", {}).get("language") == lang]
        out.append(found[0] if len(found) == 1 else None)
    return out


def palette_colours(private):
    """(size, [(r, g, b)]) from a VobSub CodecPrivate's size: and palette: lines."""
    size, colours = None, []
    for line in private.decode("ascii", "replace").splitlines():
        key, _, value = line.partition(":")
        if key.strip() == "size":
            size = value.strip()
        elif key.strip() == "palette":
            for c in value.split(","):
                c = c.strip()
                try:
                    colours.append((int(c[0:2], 16), int(c[2:4], 16), int(c[4:6], 16)))
                except ValueError:
                    colours.append(None)
    return size, colours


# --- The checks on one exported title -------------------------------------------------------

def check_title(t, material, mkv, mpg):
    name = os.path.basename(mkv)
    if shutil.which("mkvinfo"):
        r = run(["mkvinfo", mkv])
        # Status 1 is warnings only, 2 errors; mkvinfo also prints errors and goes on.
        judge("mkvinfo", r.returncode < 2 and "error" not in (r.stdout + r.stderr).lower(),
              f"{name}: mkvinfo status {r.returncode}: {(r.stderr or r.stdout)[-300:]}")
    tracks = matroska_tracks(mkv)
    videos = [k for k in tracks if k.get("type") == 1]
    audios = [k for k in tracks if k.get("type") == 2]
    subs = [k for k in tracks if k.get("codec") == "S_VOBSUB"]
    ours, theirs = probe(mkv), probe(mpg)

    want = ASPECTS[t["video"]["aspect"]]
    v = videos[0] if videos else {}
    dw, dh = v.get("display_width"), v.get("display_height")
    judge("display-aspect", dw and dh and v["display_unit"] in (0, 3)
          and abs(dw / dh / want - 1) < 0.03,
          f"{name}: DisplayWidth {dw}, DisplayHeight {dh}, DisplayUnit {v.get('display_unit')};"
          f" the title set says {t['video']['aspect']}")
    dar = next((s.get("display_aspect_ratio") for s in ours["streams"]
                if s["codec_type"] == "video"), None)
    try:
        num, den = (int(x) for x in dar.split(":"))
        near = den > 0 and abs(num / den / want - 1) < 0.03
    except (AttributeError, ValueError):
        near = False
    judge("display-aspect", near, f"{name}: ffprobe's display aspect {dar}, the title set's "
                                  f"{t['video']['aspect']}")
    if shutil.which("mpv"):
        # What a viewer sees: the size mpv's video output scales the first picture to.
        r = run(["mpv", "--no-config", "--vo=null", "--ao=null", "--frames=1", mkv])
        shown = re.search(r"VO: \[null\] (\d+)x(\d+) => (\d+)x(\d+)", r.stdout + r.stderr)
        judge("display-aspect", shown is not None
              and abs(int(shown[3]) / int(shown[4]) / want - 1) < 0.03,
              f"{name}: mpv shows {shown[0] if shown else 'no picture'}; the title set says "
              f"{t['video']['aspect']}")

    a, b = frame_hashes(mkv, "v:0"), frame_hashes(mpg, "v:0")
    differing = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
    judge("video-md5", a == b and a, f"{name}: {len(a)} pictures, the program stream "
                                     f"{len(b)}; the first to differ is picture {differing}")

    for audio, ours_i, theirs_i in zip(t["audio"], mkv_audio(ours, t),
                                       program_stream_audio(theirs, t)):
        what = f"{name}: audio stream {audio['number']} ({audio['format']}, {audio['language']})"
        if not judge("audio-md5", ours_i is not None and theirs_i is not None,
                     f"{what} is not in {'the file' if ours_i is None else 'the program stream'}"):
            continue
        if audio["format"] == "LPCM":
            x, y = sample_md5(mkv, ours_i), sample_md5(mpg, theirs_i)
            judge("audio-md5", x == y and x[1] > 0,
                  f"{what}: decoded samples differ ({x[1]} bytes, the program stream {y[1]})")
        else:
            x, y = frame_hashes(mkv, str(ours_i)), frame_hashes(mpg, str(theirs_i))
            judge("audio-md5", x == y and x, f"{what}: {len(x)} frames, the program stream "
                                            f"{len(y)}, or their samples differ")

    chapters = ours["chapters"]
    starts = [round(float(c["start_time"]) * 1000) for c in chapters]
    want_starts = [c["start_ms"] for c in t["chapter_list"]]
    judge("chapters", len(starts) == len(want_starts)
          and all(abs(x - y) <= 1 for x, y in zip(starts, want_starts)),
          f"{name}: chapters at {starts} ms, the programs at {want_starts}")

    if material["film"]:
        times = video_times(mkv)
        steps = [round((y - x) * 1000, 2) for x, y in zip(times, times[1:])]
        odd = [s for s in steps if not (abs(s - 2 * FIELD_MS) < 1 or abs(s - 3 * FIELD_MS) < 1)]
        pictures = round(t["duration_ms"] * 24 / 1001)
        judge("pulldown-cadence", not odd and abs(len(times) - pictures) <= 1,
              f"{name}: {len(times)} pictures (the film has {pictures}); steps other than "
              f"three fields or two: {odd[:6]} ms")

    size = f"{t['video']['width']}x{t['video']['height']}"
    judge("subpicture-private", subs or not t["subpictures"],
          f"{name}: no S_VOBSUB track, though the title has {len(t['subpictures'])} sub-picture "
          f"streams")
    for n, track in enumerate(subs):
        got, colours = palette_colours(track.get("private", b""))
        judge("subpicture-private", got == size and len(colours) == 16 and None not in colours,
              f"{name}: sub-picture track {n + 1} has size {got} (the title {size}) and "
              f"{len(colours)} palette colours, not 16")
        missing = [c for sp in material["subpicture_colours"] for c in sp
                   if not any(p and max(abs(p[i] - c[i]) for i in range(3)) <= COLOUR_TOLERANCE
                              for p in colours)]
        judge("subpicture-private", not missing,
              f"{name}: sub-picture track {n + 1}'s palette lacks the colours {missing}")
    for late in material["late_subpictures"]:
        sp = t["subpictures"][late]
        lang = LANGUAGES.get(sp["language"], sp["language"])
        blocks = [int(s.get("nb_read_packets", 0)) for s in ours["streams"]
                  if s["codec_type"] == "subtitle" and s.get("tags", {}).get("language") == lang]
        judge("late-subpicture", blocks and blocks[0] > 0,
              f"{name}: sub-picture stream {sp['number']} ({sp['language']}), which begins at "
              f"30 s, is {'not in the file' if not blocks else 'in the file without a block'}")

    judge("default-tracks", videos and videos[0]["default"] == 1,
          f"{name}: the video track is not default")
    if t["audio"]:
        # Matroska's default language is English.
        first = LANGUAGES.get(t["audio"][0]["language"], t["audio"][0]["language"])
        track = next((k for k in audios if k.get("language", "eng") == first), None)
        judge("default-tracks", track and track["default"] == 1,
              f"{name}: the track of audio stream 1 ({first}) is "
              f"{'missing' if track is None else 'not default'}")


# --- A damaged copy -------------------------------------------------------------------------

def video_only_sectors(image, title):
    """Disc sectors of the title that hold one video packet and nothing else."""
    found = []
    with open(image, "rb") as f:
        for e in title["extents"]:
            f.seek(e["first_sector"] * SECTOR)
            data = f.read(e["bytes"])
            for i in range(len(data) // SECTOR):
                pack = data[i * SECTOR:(i + 1) * SECTOR]
                o = 14 + (pack[13] & 7)
                if pack[:4] == b"\x00\x00\x01\xba" and pack[o:o + 4] == b"\x00\x00\x01\xe0" \
                        and o + 6 + int.from_bytes(pack[o + 4:o + 6], "big") == SECTOR:
                    found.append(e["first_sector"] + i)
    return found


# A damage copies the image and damages the copy in the given titles. It returns, for each title
# it damaged, the audio frames each stream may lose by it ({title number: {audio number:
# frames}}; none: not one), or nothing when it found nothing to damage.

def zero_video_sectors(image, copy, titles):
    """About 3 % of each title's video-only sectors zero-filled, in pairs, as a
    dd conv=noerror,sync image holds sectors it could not read."""
    shutil.copyfile(image, copy)
    damaged = {}
    with open(copy, "r+b") as f:
        for t in titles:
            for n, sector in enumerate(video_only_sectors(image, t)):
                if n % 64 in (20, 21):
                    f.seek(sector * SECTOR)
                    f.write(bytes(SECTOR))
                    damaged[t["number"]] = {}
    return damaged


def ac3_packets(f, t):
    """(disc sector, the sector's bytes, offset of its PES header, offset of the private
    stream 1 header) of every pack of title t whose packet is AC-3."""
    for e in t["extents"]:
        f.seek(e["first_sector"] * SECTOR)
        data = f.read(e["bytes"])
        for i in range(len(data) // SECTOR):
            pack = bytearray(data[i * SECTOR:(i + 1) * SECTOR])
            o = 14 + (pack[13] & 7)
            if pack[:4] == b"\x00\x00\x01\xba" and pack[o:o + 4] == b"\x00\x00\x01\xbd":
                sub = o + 9 + pack[o + 8]
                if 0x80 <= pack[sub] <= 0x87:
                    yield e["first_sector"] + i, pack, o, sub


def irregular_audio_headers(image, copy, titles):
    """The private stream 1 headers of every AC-3 packet made irregular as some recorders write
    them: the frame count 0 in every other, the first access pointer one byte off in the rest."""
    shutil.copyfile(image, copy)
    damaged = {}
    with open(copy, "r+b") as f:
        for t in titles:
            for n, (sector, pack, _, sub) in enumerate(list(ac3_packets(f, t))):
                if n % 2 == 0:
                    pack[sub + 1] = 0
                else:
                    pointer = int.from_bytes(pack[sub + 2:sub + 4], "big")
                    pack[sub + 2:sub + 4] = ((pointer + 1) & 0xFFFF).to_bytes(2, "big")
                f.seek(sector * SECTOR)
                f.write(pack)
                damaged[t["number"]] = {}
    return damaged


def wild_timestamp(image, copy, titles):
    """One AC-3 packet in the middle of each title given a PTS 2^32 ticks (13 hours) off. It
    may cost the frames that begin in it and the one it ends."""
    shutil.copyfile(image, copy)
    damaged = {}
    with open(copy, "r+b") as f:
        for t in titles:
            stamped = [p for p in ac3_packets(f, t) if p[1][p[2] + 7] & 0x80]
            if not stamped:
                continue
            sector, pack, o, sub = stamped[len(stamped) // 2]
            b = pack[o + 9:o + 14]
            pts = (((b[0] >> 1) & 7) << 30 | b[1] << 22 | (b[2] >> 1) << 15 | b[3] << 7
                   | b[4] >> 1)
            pts = (pts + (1 << 32)) % (1 << 33)
            pack[o + 9:o + 14] = bytes([b[0] & 0xF0 | (pts >> 29) & 0x0E | 1, (pts >> 22) & 0xFF,
                                        (pts >> 14) & 0xFE | 1, (pts >> 7) & 0xFF,
                                        (pts << 1) & 0xFE | 1])
            f.seek(sector * SECTOR)
            f.write(pack)
            stream = next(a["number"] for a in t["audio"] if a["format"] == "AC-3")
            damaged[t["number"]] = {stream: pack[sub + 4:].count(b"\x0b\x77") + 1}
    return damaged


def has_ac3(t):
    return any(a["format"] == "AC-3" for a in t["audio"])


# Damaged copies: check name -> (what was done, the damage, which titles it is applied to).
DAMAGES = {
    "damaged-audio-frames": ("zero-filled sectors", zero_video_sectors, lambda t: True),
    "irregular-audio-headers": ("irregular audio headers", irregular_audio_headers, has_ac3),
    "wild-timestamp": ("a wild timestamp", wild_timestamp, has_ac3),
}


def audio_frame_counts(path, indices):
    """The decoded frames of each stream index (None where there is none)."""
    proc = run(["ffprobe", "-v", "error", "-count_frames", "-show_streams", "-of", "json", path])
    streams = json.loads(proc.stdout).get("streams", []) if proc.returncode == 0 else []
    counts = {s["index"]: int(s.get("nb_read_frames", 0)) for s in streams}
    return [counts.get(i) if i is not None else None for i in indices]


def check_damaged(check, tool, image, medium, titles, work):
    """On a damaged copy of the image, each title exports with status 0, and every audio stream
    keeps as many frames as ffmpeg's stream copy of the same damaged program stream, less what
    the damage may cost; the pictures are all kept where only audio was damaged."""
    what, damage, chosen = DAMAGES[check]
    titles = [t for t in titles if chosen(t)]
    copy = os.path.join(work, f"{check}.img")
    damaged = damage(image, copy, titles) if titles else {}
    if not judge(check, damaged, f"nothing to damage ({what})"):
        return
    for t in titles:
        if t["number"] not in damaged:
            continue
        name = f"Title {t['number']:02d}"
        out = {}
        for form in ("mkv", "mpg"):
            folder = os.path.join(work, f"{check}-{form}-{t['number']}")
            r = tool_run(tool, copy, medium, "export", folder, "--titles", str(t["number"]),
                         "--format", form, "--progress", "never")
            out[form] = os.path.join(folder, f"{name}.{form}")
            if not judge(check, r.returncode == 0 and os.path.isfile(out[form]),
                         f"{name} with {what}, --format {form}: status {r.returncode}: "
                         f"{r.stderr.strip()}"):
                break
        else:
            ps = program_stream_audio(probe(out["mpg"]), t)
            copied = os.path.join(work, f"{check}-copy-{t['number']}.mka")
            maps = [a for i in ps if i is not None for a in ("-map", f"0:{i}")]
            r = run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-i", out["mpg"], *maps, "-c",
                     "copy", copied])
            theirs = audio_frame_counts(copied, range(len(maps) // 2)) if r.returncode == 0 \
                else []
            ours = audio_frame_counts(out["mkv"], mkv_audio(probe(out["mkv"]), t))
            costs = [damaged[t["number"]].get(a["number"], 0) for a in t["audio"]]
            judge(check, len(ours) == len(theirs) and None not in ours + theirs
                  and all(b - c <= a <= b for a, b, c in zip(ours, theirs, costs)),
                  f"{name} with {what}: audio frames {ours}, ffmpeg's stream copy {theirs}, "
                  f"of which the damage may cost {costs}")
            if all(costs):
                pictures = [len(frame_hashes(out[form], "v:0")) for form in ("mkv", "mpg")]
                judge(check, pictures[0] == pictures[1],
                      f"{name} with {what}: {pictures[0]} pictures, the program stream "
                      f"{pictures[1]}")


def applicable(t, material):
    """The checks of check_title that judge something on title t."""
    return [check for check, shown in [
        ("mkvinfo", shutil.which("mkvinfo")), ("display-aspect", True), ("video-md5", True),
        ("audio-md5", t["audio"]), ("chapters", True), ("pulldown-cadence", material["film"]),
        ("subpicture-private", t["subpictures"]),
        ("late-subpicture", material["late_subpictures"]), ("default-tracks", True)] if shown]


# --- The run --------------------------------------------------------------------------------

def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("tool")
    parser.add_argument("image")
    parser.add_argument("medium")
    parser.add_argument("manifest")
    parser.add_argument("--expect-fail", default="",
                        help="comma-separated names of the checks known to fail")
    args = parser.parse_args(argv)
    expected = [n for n in args.expect_fail.replace(";", ",").split(",") if n]
    unknown = [n for n in expected if n not in CHECKS]
    if unknown:
        sys.exit(f"--expect-fail names {', '.join(unknown)}, which is no check; the checks are "
                 f"{', '.join(CHECKS)}")
    if os.environ.get("TEMPVMGI_RECORDER_EXPORT_STRICT", "") not in ("", "0"):
        expected = []
    with open(args.manifest) as f:
        material = {t["number"]: t for t in json.load(f)["material"]["titles"]}
    info = json.loads(tool_run(args.tool, args.image, args.medium, "info", "--json").stdout)
    titles = info["titles"]
    if sorted(t["number"] for t in titles) != sorted(material):
        sys.exit(f"info lists titles {[t['number'] for t in titles]}, the manifest "
                 f"{sorted(material)}")
    with tempfile.TemporaryDirectory() as work:
        for t in titles:
            name = f"Title {t['number']:02d}"
            files = {}
            for form in ("mkv", "mpg"):
                folder = os.path.join(work, f"{form}-{t['number']}")
                r = tool_run(args.tool, args.image, args.medium, "export", folder, "--titles",
                             str(t["number"]), "--format", form, "--progress", "never")
                files[form] = os.path.join(folder, f"{name}.{form}")
                judge("exit-status", r.returncode == 0 and os.path.isfile(files[form]),
                      f"{name} --format {form}: status {r.returncode}: {r.stderr.strip()}")
            if not os.path.isfile(files["mpg"]):
                sys.exit(f"{name}: the program stream could not be exported, so nothing can be "
                         f"judged against it")
            if os.path.isfile(files["mkv"]):
                check_title(t, material[t["number"]], files["mkv"], files["mpg"])
            else:
                # Nothing to judge is a failure of every check the title would have shown.
                for check in applicable(t, material[t["number"]]):
                    judge(check, False, f"{name}: not exported")
        # The whole disc in one run: a title that fails must not keep the later ones from it.
        everything = os.path.join(work, "everything")
        r = tool_run(args.tool, args.image, args.medium, "export", everything, "--progress",
                     "never")
        alone = [f"Title {t['number']:02d}.mkv" for t in titles
                 if os.path.isfile(os.path.join(work, f"mkv-{t['number']}",
                                                f"Title {t['number']:02d}.mkv"))]
        wrote = sorted(n for n in os.listdir(everything) if n.endswith(".mkv")) \
            if os.path.isdir(everything) else []
        judge("whole-disc", set(alone) <= set(wrote),
              f"export of the whole disc wrote {wrote}, not every title that exports alone "
              f"({alone}): {r.stderr.strip()}")
        judge("whole-disc", (r.returncode == 0) == (len(alone) == len(titles)),
              f"export of the whole disc: status {r.returncode}, though "
              f"{len(alone)} of {len(titles)} titles export alone")
        compressed = [t for t in titles if material[t["number"]]["recordings"] == 1
                      and t["audio"] and all(a["format"] != "LPCM" for a in t["audio"])]
        for check in DAMAGES:
            check_damaged(check, args.tool, args.image, args.medium, compressed, work)
    return report(expected)


def report(expected):
    bad = len(crashes)
    for c in crashes:
        print(f"FAIL: the tool crashed or a sanitizer reported: {c}")
    for check in CHECKS:
        failures = results.get(check)
        if failures is None:
            note = " (mkvinfo is not installed)" if check == "mkvinfo" else ""
            print(f"not judged: {check}{note}")
        elif check in expected and failures:
            print(f"expected failure: {check}")
            for f in failures:
                print(f"    {f}")
        elif check in expected:
            print(f"FAIL: {check} now passes: remove it from the list of expected failures")
            bad += 1
        elif failures:
            print(f"FAIL: {check}")
            for f in failures:
                print(f"    {f}")
            bad += 1
        else:
            print(f"passed: {check}")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

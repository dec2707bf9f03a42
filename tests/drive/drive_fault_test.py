#!/usr/bin/env python3
"""The tool on a drive that fails the way real drives fail, under a real kernel: qemu's emulated
drive with read errors injected under it (blkdebug), its disc changed or ejected mid-run through
qemu's monitor, the guest kernel's request limits lowered, and a device-mapper block device with
unreadable ranges. Each scenario boots the guest once, runs `image` and `extract` in it (fault.sh)
and judges what they left against the clean disc on the host.

  drive_fault_test.py --guest GUEST_DIR --image IMG --tool TEMPVMGI --plugin PLUGIN --out OUT_DIR
                      --scenario NAME [--expect-fail]
  drive_fault_test.py --list

What is judged:
- nothing readable lost: a sector that the drive refuses is the only one missing from the image
  (its map shows it '-', every other sector '+') and from the extracted files (the recovery
  report lists it; every other byte equals a clean extraction), in every run;
- nothing foreign kept: after a mid-run disc change no '+' sector holds bytes other than the
  first disc's, the run exits non-zero with a message, and a resume onto the other disc is
  refused; after an eject the run stops with the untried sectors '?';
- the READ budget: the READ commands the drive received for bad sectors (qemu's trace) are at
  most 1 + retries a bad sector, plus a few a bad area.

With --expect-fail the scenario is one that the drive code is known to fail: its exit status is 0
when a check fails and 1 when every check held (take it off the list in CMakeLists.txt then);
TEMPVMGI_DRIVE_FAULTS_STRICT=1 in the environment judges it as any other. A failure of the
harness itself (the guest did not boot, the disc change came too late) fails either way.

Exit status 0 when the judgement is as expected, 1 when not, 77 (skipped) when the guest cannot
run here.
"""

import argparse
import dataclasses
import os
import random
import re
import shutil
import subprocess
import sys
from pathlib import Path
from typing import Callable, Optional, Tuple

import guest as g

SECTOR = g.SECTOR_BYTES
# Each drive READ the trace shows, on either bus: the host's time, the first sector, the count.
TRACE_READ = re.compile(r"^\d+@(\d+\.\d+):(?:"
                        r"scsi_disk_dma_command_READ Read \(sector (\d+), count (\d+)\)"
                        r"|ide_atapi_cmd_read .*LBA=(-?\d+) nb_sectors=(\d+))")
TRACE_EVENTS = ("scsi_disk_dma_command_READ", "ide_atapi_cmd_read")
# Errnos that qemu's blkdebug injects, and the sense the guest then sees on virtio-scsi; on IDE
# every one of them reads as 05/21/00.
EMEDIUM, EIO, ENOMEM = 61, 5, 12


class HarnessError(Exception):
    """The scenario could not be run as meant; never an expected failure."""


# ---------------------------------------------------------------------------------------------
# The clean disc on the host.

@dataclasses.dataclass
class DiscFile:
    path: str
    size: int
    first: Optional[int]  # its first sector; None for a file the plug-in makes up


class Disc:
    """The sample disc: its bytes, its files (from `ls -l`) and a clean extraction."""

    def __init__(self, image, tool, plugin, folder):
        self.image = Path(image)
        self.data = self.image.read_bytes()
        if len(self.data) % SECTOR or not self.data:
            raise HarnessError(f"{image} is not a whole number of {SECTOR}-byte sectors")
        self.sectors = len(self.data) // SECTOR
        self.tool = Path(tool)
        self.plugin = Path(plugin)
        self.clean = folder / "clean-extract"
        shutil.rmtree(self.clean, ignore_errors=True)
        self._tool("extract", str(self.image), str(self.clean), "--progress", "never")
        self.files = []
        for line in self._tool("ls", str(self.image), "-l").splitlines():
            # kind, size, first sector, two times of a date and a time each, the path
            fields = line.split(None, 7)
            if len(fields) == 8 and fields[0] == "-":
                first = None if fields[2] == "-" else int(fields[2])
                self.files.append(DiscFile(fields[7], int(fields[1]), first))
        if not any(f.first is not None for f in self.files):
            raise HarnessError(f"tempvmgi ls -l names no file's sectors on {image}")

    def _tool(self, *args):
        out = subprocess.run([str(self.tool), *args, "--plugin", str(self.plugin)],
                             capture_output=True, text=True, timeout=120)
        if out.returncode != 0:
            raise HarnessError(f"tempvmgi {' '.join(args)} on the host: {out.stderr.strip()}")
        return out.stdout

    def sector(self, lba):
        return self.data[lba * SECTOR:(lba + 1) * SECTOR]

    def file_sectors(self, f):
        return range(f.first, f.first + (f.size + SECTOR - 1) // SECTOR)

    def largest_file(self):
        return max((f for f in self.files if f.first is not None), key=lambda f: f.size)

    def in_files(self, lbas):
        inside = set()
        for f in self.files:
            if f.first is not None:
                inside |= set(self.file_sectors(f)) & set(lbas)
        return inside


# Where the bad sectors lie: inside the disc's largest file (a title's video), so that extract
# meets them too, and away from the first sectors, which the guest kernel reads itself. A sector
# of zeros would not show where extract wrote zeros for it: the next one that holds data.
def middle_of_largest(disc):
    f = disc.largest_file()
    sectors = disc.file_sectors(f)
    for lba in sectors[len(sectors) // 2:]:
        if disc.sector(lba).strip(b"\0"):
            return [lba]
    raise HarnessError(f"the second half of {f.path} holds only zeros")


def scattered(count, seed=23):
    def choose(disc):
        return sorted(random.Random(seed).sample(range(64, disc.sectors - 16), count))
    return choose


def no_bad(_disc):
    return []


# ---------------------------------------------------------------------------------------------
# The scenarios.

@dataclasses.dataclass
class Scenario:
    name: str
    what: str
    bus: str = "virtio-scsi"
    bad: Callable = no_bad  # the sectors that fail, chosen on the disc
    errno: int = EMEDIUM  # what blkdebug fails them with
    # How many bad sectors are lost: "exactly" each of them and nothing else, or "at most" them.
    loss: str = "exactly"
    runs: int = 1  # image and the extracts, each this many times in the one boot
    extracts: Tuple[Tuple[str, ...], ...] = (("--skip-errors",),)
    image: bool = True
    options: Tuple[str, ...] = ()  # given to every tool run
    setup: Tuple[str, ...] = ()  # fault.sh steps before the tool runs
    virtqueue_size: Optional[int] = None
    dm: bool = False  # the disc as a device-mapper device with an error target for each bad one
    action: Optional[str] = None  # "change" or "eject", during the first image run
    action_at: float = 0.4  # ... once the drive delivered this share of the disc
    bps_read: Optional[int] = None
    budget: bool = False  # failed READs at the drive against the budget
    # GNU ddrescue -d on the same device first: that it loses exactly the bad sectors shows the
    # guest can give what the tool is asked for (else the harness fails, never the tool).
    control: bool = False
    timeout: float = 150


SCENARIOS = [
    Scenario("medium-error-virtio",
             "one sector fails with a medium error (03/11/00) on virtio-scsi: it costs exactly "
             "that sector in image and in extract --skip-errors, in 3 of 3 runs",
             bad=middle_of_largest, runs=3),
    Scenario("medium-error-ide",
             "one sector fails on IDE/ATAPI (05/21/00, how qemu's ATAPI reports every read "
             "error): it costs exactly that sector in image and extract, in 3 of 3 runs",
             bus="ide", bad=middle_of_largest, runs=3),
    Scenario("aborted-command",
             "one sector fails with ABORTED COMMAND (0b/00/06) on virtio-scsi: it costs at most "
             "that sector", bad=middle_of_largest, errno=EIO, loss="at most"),
    Scenario("hardware-error",
             "one sector fails with HARDWARE ERROR (04/44/00) on virtio-scsi: it costs at most "
             "that sector", bad=middle_of_largest, errno=ENOMEM, loss="at most"),
    Scenario("disc-change-virtio",
             "the disc is changed for another mid-image on virtio-scsi: no '+' sector holds the "
             "other disc's bytes, the run exits non-zero with a message, the resume is refused",
             action="change", bps_read=1_000_000, extracts=()),
    Scenario("disc-change-ide",
             "the disc is changed for another mid-image on IDE/ATAPI: as on virtio-scsi",
             bus="ide", action="change", bps_read=1_000_000, extracts=()),
    Scenario("eject-virtio",
             "the disc is ejected mid-image on virtio-scsi: the run stops with a message and the "
             "untried sectors stay '?'", action="eject", action_at=0.75, bps_read=1_000_000,
             extracts=()),
    Scenario("eject-ide",
             "the disc is ejected mid-image on IDE/ATAPI: as on virtio-scsi",
             bus="ide", action="eject", action_at=0.75, bps_read=1_000_000, extracts=(),
             timeout=240),
    Scenario("few-segments-virtio",
             "a clean disc on a virtio-scsi queue of 14 segments (virtqueue_size 16): image and "
             "extract are byte-exact and report no sector unreadable",
             virtqueue_size=16, extracts=((), ("--skip-errors",))),
    Scenario("small-requests-ide",
             "a clean disc with the guest's max_sectors_kb lowered to 16 on IDE/ATAPI: image "
             "and extract are byte-exact and report no sector unreadable",
             bus="ide", setup=("sysfs max_sectors_kb 16",), extracts=((), ("--skip-errors",))),
    Scenario("small-requests-virtio",
             "a clean disc with the guest's max_sectors_kb lowered to 16 on virtio-scsi: "
             "byte-exact, no sector unreadable",
             setup=("sysfs max_sectors_kb 16",), extracts=((), ("--skip-errors",))),
    Scenario("scattered-virtio",
             "200 scattered sectors fail with a medium error on virtio-scsi: image loses exactly "
             "those and sends at most 200 x (1 + retries) failed READs plus 2 a bad area",
             bad=scattered(200), options=("--retries", "2"), extracts=(), budget=True),
    Scenario("no-sgio-drive",
             "one sector fails on the drive read through the kernel's block device (--no-sgio): "
             "it costs exactly that sector, not its 4 KiB page", bad=middle_of_largest,
             options=("--no-sgio",), control=True),
    Scenario("block-device",
             "a device-mapper block device with one unreadable 2048-byte sector, read with "
             "--no-sgio: it costs exactly that sector in image and extract",
             dm=True, bad=middle_of_largest, options=("--no-sgio",), control=True),
    Scenario("block-device-scattered",
             "a device-mapper block device with 200 scattered unreadable sectors, --no-sgio: "
             "image loses exactly those 200", dm=True, bad=scattered(200),
             options=("--no-sgio",), extracts=(), control=True),
]

# Failed READs of a bad area allowed beyond 1 + retries a sector: the large read that meets the
# area and the one that finds its edge.
EXTRA_READS_PER_AREA = 2


# ---------------------------------------------------------------------------------------------
# What the tool left.

def read_mapfile(path, sectors):
    """The status of each sector in a GNU ddrescue mapfile; '?' where it says nothing."""
    status = ["?"] * sectors
    lines = [l.split() for l in Path(path).read_text().splitlines()
             if l.strip() and not l.lstrip().startswith("#")]
    for fields in lines[1:]:  # the first is the current position
        position, size, state = int(fields[0], 0), int(fields[1], 0), fields[2]
        for lba in range(position // SECTOR, min(sectors, (position + size) // SECTOR)):
            status[lba] = state
    return status


def listed_sectors(report):
    """The sectors a recovery report lists ("sector N" or "sectors N-M")."""
    listed = set()
    for first, last in re.findall(r"\bsectors? (\d+)(?:-(\d+))?", report):
        listed |= set(range(int(first), int(last or first) + 1))
    return listed


@dataclasses.dataclass
class Read:
    time: float  # the host's clock
    lba: int
    count: int


def trace_reads(path):
    reads = []
    if not Path(path).is_file():
        return reads
    for line in Path(path).read_text(errors="replace").splitlines():
        m = TRACE_READ.search(line)
        if m:
            lba, count = (m.group(2), m.group(3)) if m.group(2) else (m.group(4), m.group(5))
            reads.append(Read(float(m.group(1)), int(lba), int(count)))
    return reads


def reads_of(reads, out, tag):
    """The READs the drive received while the run TAG went on: from the time its marker file
    was made to the time its status was written (the share keeps the host's times)."""
    started, ended = out / f"{tag}.started", out / f"{tag}.status"
    if not (started.is_file() and ended.is_file()):
        raise HarnessError(f"the guest left no start or end of {tag}")
    first, last = started.stat().st_mtime, ended.stat().st_mtime
    return [r for r in reads if first <= r.time <= last]


def failed_reads(reads, bad):
    """The READs that touched a bad sector (each of them failed) and the most on one sector."""
    bad = set(bad)
    failed, per_sector = [], {}
    for r in reads:
        hit = [lba for lba in range(r.lba, r.lba + r.count) if lba in bad]
        if hit:
            failed.append(r)
        for lba in hit:
            per_sector[lba] = per_sector.get(lba, 0) + 1
    return failed, max(per_sector.values(), default=0)


def areas(lbas):
    """Runs of consecutive sectors in LBAS."""
    runs, previous = 0, None
    for lba in sorted(lbas):
        if previous is None or lba != previous + 1:
            runs += 1
        previous = lba
    return runs


def sectors_text(lbas, most=8):
    lbas = sorted(lbas)
    text = ", ".join(str(l) for l in lbas[:most])
    return text + (f", ... ({len(lbas)})" if len(lbas) > most else "") if lbas else "none"


# The words a message about the disc itself uses; a count of sectors alone says nothing of it.
DISC_WORDS = re.compile(r"disc|medium|tray|eject|removed|changed", re.IGNORECASE)


class Judge:
    """Checks and figures, printed as they come; the failed checks kept."""

    def __init__(self):
        self.failed = []

    def check(self, ok, what, detail=""):
        line = what + (f": {detail}" if detail else "")
        print(("ok: " if ok else "FAIL: ") + line)
        if not ok:
            self.failed.append(line)
        return ok

    @staticmethod
    def figure(text):
        print("  " + text)


def status_of(out, tag):
    path = out / f"{tag}.status"
    if not path.is_file():
        raise HarnessError(f"the guest left no status of {tag} ({out / 'command.log'})")
    return int(path.read_text().strip())


def message_of(out, tag):
    path = out / f"{tag}.err"
    return path.read_text(errors="replace").strip() if path.is_file() else ""


def last_line(text):
    lines = [l for l in text.splitlines() if l.strip()]
    return lines[-1] if lines else "(no message)"


def judge_control(disc, out, bad):
    """GNU ddrescue -d lost exactly the bad sectors and read the rest right, or the guest cannot
    show what the scenario asks of the tool."""
    mapfile, copy = out / "control.map", out / "control.img"
    if not (mapfile.is_file() and copy.is_file()):
        raise HarnessError(f"ddrescue left no image and mapfile: {message_of(out, 'control')}")
    states = read_mapfile(mapfile, disc.sectors)
    data = copy.read_bytes()
    lost = {lba for lba, s in enumerate(states) if s != "+"}
    wrong = [lba for lba, s in enumerate(states)
             if s == "+" and data[lba * SECTOR:(lba + 1) * SECTOR] != disc.sector(lba)]
    print(f"  control: ddrescue -d lost {len(lost)} ({sectors_text(lost)}), "
          f"{len(wrong)} '+' sectors wrong")
    if lost != set(bad) or wrong:
        raise HarnessError(f"even ddrescue -d lost {len(lost)} sectors for {len(bad)} bad ones "
                           f"({len(wrong)} '+' sectors wrong): this guest cannot show the fault")


def host_program(name):
    path = shutil.which(name) or shutil.which(name, path="/usr/sbin:/sbin")
    if path is None:
        raise g.GuestError(f"{name} is missing on this machine", g.EXIT_SKIP)
    return path


def judge_image(judge, disc, out, tag, output, bad, scenario):
    """A completed image run: what it lost against the bad sectors."""
    status = status_of(out, tag)
    message = message_of(out, tag)
    mapfile, copy = out / f"{output}.map", out / f"{output}.img"
    if not judge.check(mapfile.is_file() and copy.is_file(), f"{tag}: image wrote the image and "
                       "its mapfile", f"status {status}: {last_line(message)}"):
        return
    states = read_mapfile(mapfile, disc.sectors)
    data = copy.read_bytes()
    lost = {lba for lba, s in enumerate(states) if s != "+"}
    wrong = [lba for lba, s in enumerate(states)
             if s == "+" and data[lba * SECTOR:(lba + 1) * SECTOR] != disc.sector(lba)]
    judge.figure(f"{tag}: exit {status}, lost {len(lost)} ({sectors_text(lost)}), "
                 f"'+' {states.count('+')}, '-' {states.count('-')}, '?' {states.count('?')}; "
                 f"{last_line(message)}")
    judge.check(not wrong, f"{tag}: every '+' sector holds the disc's bytes",
                f"{len(wrong)} do not ({sectors_text(wrong)})")
    if scenario.loss == "exactly":
        judge.check(lost == set(bad), f"{tag}: it lost exactly the bad sectors",
                    f"lost {len(lost)}, {len(lost - set(bad))} of them readable "
                    f"({sectors_text(lost - set(bad))}); bad {len(bad)}")
    else:
        judge.check(lost <= set(bad), f"{tag}: it lost at most the bad sectors",
                    f"lost {len(lost)}, {len(lost - set(bad))} of them readable "
                    f"({sectors_text(lost - set(bad))})")
    judge.check(all(states[lba] == "-" for lba in lost),
                f"{tag}: the lost sectors are marked bad ('-')",
                "statuses " + "".join(sorted({states[l] for l in lost})))
    judge.check(status == (4 if lost else 0), f"{tag}: exit status {4 if lost else 0}",
                f"{status}: {last_line(message)}")


def judge_extract(judge, disc, out, tag, bad, scenario, skip_errors):
    status = status_of(out, tag)
    message = message_of(out, tag)
    folder = out / tag
    report = folder / "recovery-report.txt"
    listed = listed_sectors(report.read_text(errors="replace")) if report.is_file() else set()
    # The disc's sectors that differ, and the places in files that the plug-in makes up
    # (VIDEO_TS.IFO), which no bad sector may touch.
    differing, made_up, missing, not_zeros = set(), [], [], []
    for f in disc.files:
        mine, theirs = disc.clean / f.path, folder / f.path
        if not theirs.is_file():
            missing.append(f.path)
            continue
        a, b = mine.read_bytes(), theirs.read_bytes()
        if len(a) != len(b):
            missing.append(f"{f.path} ({len(b)} bytes of {len(a)})")
            continue
        for k in range(0, len(a), SECTOR):
            if a[k:k + SECTOR] == b[k:k + SECTOR]:
                continue
            if f.first is None:
                made_up.append(f"{f.path} at byte {k}")
                continue
            differing.add(f.first + k // SECTOR)
            if b[k:k + SECTOR].strip(b"\0"):
                not_zeros.append(f.first + k // SECTOR)
    expected = disc.in_files(bad)
    judge.figure(f"{tag}: exit {status}, {len(differing)} sectors differ "
                 f"({sectors_text(differing)}), report lists {len(listed)} "
                 f"({sectors_text(listed)}); {last_line(message)}")
    if not skip_errors and expected:
        raise HarnessError(f"{tag}: extract without --skip-errors over bad sectors is not judged")
    judge.check(not missing, f"{tag}: extract wrote every file whole", ", ".join(missing[:4]))
    judge.check(not made_up, f"{tag}: the files the plug-in makes up are whole",
                ", ".join(made_up[:4]))
    if scenario.loss == "exactly":
        judge.check(differing == expected, f"{tag}: only the bad sectors differ from a clean "
                    "extraction", f"{len(differing)} differ, {len(differing - expected)} of them "
                    f"readable; bad in files {len(expected)}")
    else:
        judge.check(differing <= expected, f"{tag}: at most the bad sectors differ",
                    f"{len(differing)} differ, {len(differing - expected)} of them readable")
    judge.check(listed == differing,
                f"{tag}: the recovery report lists the sectors written as zeros",
                f"lists {sectors_text(listed)}, zeros at {sectors_text(differing)}")
    judge.check(not not_zeros, f"{tag}: the sectors that differ are zeros",
                sectors_text(not_zeros))
    want = 4 if differing else 0
    judge.check(status == want, f"{tag}: exit status {want}", f"{status}: {last_line(message)}")


def judge_interrupted(judge, disc, out, tag, output, other, action):
    """The image run during which the disc was changed or ejected."""
    status = status_of(out, tag)
    message = message_of(out, tag)
    mapfile, copy = out / f"{output}.map", out / f"{output}.img"
    if not judge.check(mapfile.is_file() and copy.is_file(), f"{tag}: image kept the image and "
                       "its mapfile", f"status {status}: {last_line(message)}"):
        return
    states = read_mapfile(mapfile, disc.sectors)
    data = copy.read_bytes()
    rescued = [lba for lba, s in enumerate(states) if s == "+"]
    wrong = [lba for lba in rescued if data[lba * SECTOR:(lba + 1) * SECTOR] != disc.sector(lba)]
    foreign = [lba for lba in wrong
               if other is not None and data[lba * SECTOR:(lba + 1) * SECTOR] ==
               other[lba * SECTOR:(lba + 1) * SECTOR]]
    judge.figure(f"{tag}: exit {status}, '+' {len(rescued)} ({len(foreign)} holding the other "
                 f"disc's bytes, {len(wrong)} not the first disc's), '-' {states.count('-')}, "
                 f"'?' {states.count('?')}; {last_line(message)}")
    judge.check(not wrong, f"{tag}: every '+' sector holds the first disc's bytes",
                f"{len(wrong)} do not, {len(foreign)} of them the other disc's")
    judge.check(status != 0, f"{tag}: it exits non-zero", f"{status}")
    judge.check(bool(DISC_WORDS.search(message)), f"{tag}: its message says what became of the "
                "disc", last_line(message))
    judge.check(len(rescued) > 0, f"{tag}: the map keeps what was read before the {action}")
    judge.check(states.count("-") == 0, f"{tag}: no sector of the first disc is marked bad",
                f"{states.count('-')} are")
    judge.check(states.count("?") > 0, f"{tag}: the sectors not read stay untried ('?')")


# ---------------------------------------------------------------------------------------------
# One scenario.

@dataclasses.dataclass
class ToolRun:
    tag: str  # names its files in the guest's /out
    kind: str  # image, extract, resume (image onto the other disc) or control (ddrescue)
    output: str = ""  # the image's name, without .img
    options: Tuple[str, ...] = ()


def tool_runs(scenario):
    runs = [ToolRun("control", "control", "control")] if scenario.control else []
    for n in range(1, scenario.runs + 1):
        if scenario.image:
            runs.append(ToolRun(f"image-{n}", "image", f"copy-{n}", scenario.options))
        for i, extra in enumerate(scenario.extracts):
            runs.append(ToolRun(f"extract-{n}{'abcdef'[i]}", "extract", "",
                                scenario.options + extra))
    if scenario.action == "change":
        # The other disc is in the drive now: a resume of the image must refuse it.
        runs.append(ToolRun("resume-1", "resume", "copy-1", scenario.options))
    return runs


def plan(scenario, disc, out, runs):
    """The bad sectors, the fault.sh steps and the guest's drive."""
    bad = scenario.bad(disc)
    steps = list(scenario.setup) + ([] if scenario.dm else ["limits"])
    errors = {} if scenario.dm else {lba: scenario.errno for lba in bad}
    if scenario.dm:
        shutil.copyfile(disc.image, out / "dm-disc.img")
        (out / "dm.table").write_text(dm_table(disc.sectors, bad))
        steps.append("dm dm-disc.img dm.table")
    for run in runs:
        options = " ".join(run.options)
        if run.kind == "control":
            steps.append(f"ddrescue {run.tag} {run.output}")
        elif run.kind == "extract":
            steps.append(f"extract {run.tag} {options}")
        else:
            if run.kind == "resume":
                # The first run's image and map are judged as that run left them.
                steps.append(f"snapshot {run.output} changed-1")
            steps.append(f"image {run.tag} {run.output} {options}")
    drive = g.Drive(bus=scenario.bus, image=None if scenario.dm else disc.image.absolute(),
                    errors=errors, bps_read=scenario.bps_read,
                    virtqueue_size=scenario.virtqueue_size)
    return bad, steps, drive


def dm_table(sectors, bad):
    """A dmsetup table over /dev/loop0 (512-byte units): linear, with an error target for each
    bad 2048-byte sector."""
    per = SECTOR // 512
    lines, position = [], 0
    for lba in sorted(bad):
        if lba * per > position:
            lines.append(f"{position} {lba * per - position} linear /dev/loop0 {position}")
        lines.append(f"{lba * per} {per} error")
        position = (lba + 1) * per
    if position < sectors * per:
        lines.append(f"{position} {sectors * per - position} linear /dev/loop0 {position}")
    return "\n".join(lines) + "\n"


def run_scenario(scenario, a):
    out = (a.out / scenario.name).absolute()
    shutil.rmtree(out, ignore_errors=True)
    out.mkdir(parents=True)
    host = out / "host"
    host.mkdir()
    disc = Disc(a.image, a.tool, a.plugin, host)
    guest_out = out / "guest"
    guest_out.mkdir()
    runs = tool_runs(scenario)
    bad, steps, drive = plan(scenario, disc, guest_out, runs)
    print(f"scenario {scenario.name}: {scenario.what}")
    print(f"  bad sectors: {sectors_text(bad)}" + (f" (errno {scenario.errno})" if bad and not
                                                   scenario.dm else ""))

    other = None
    happened = {}
    during = None
    if scenario.action:
        if scenario.bps_read is None:
            raise HarnessError(f"{scenario.name}: a disc change needs a throttled drive")
        if scenario.action == "change":
            other = disc.data.translate(bytes(255 - b for b in range(256)))
            (guest_out / "other.img").write_bytes(other)
        threshold = int(scenario.action_at * disc.sectors * SECTOR)

        def during(running):
            running.wait_for_file("image-1.started", timeout=scenario.timeout)
            happened["read_bytes"] = running.wait_for_read_bytes("cd0", threshold,
                                                                 timeout=scenario.timeout)
            if scenario.action == "change":
                running.monitor.change("cd0", guest_out / "other.img")
            else:
                running.monitor.eject("cd0")
            happened["image_done"] = (guest_out / "image-1.status").exists()

    status = g.Guest(a.guest).run(
        guest_out, g.HERE / "fault.sh", steps, drives=[drive],
        programs=[a.tool, a.plugin] + ([host_program("dmsetup")] if scenario.dm else [])
        + ([host_program("ddrescue")] if scenario.control else []),
        timeout=scenario.timeout, trace=TRACE_EVENTS, during=during)
    if status != 0:
        raise HarnessError(f"fault.sh failed in the guest (status {status}); see "
                           f"{guest_out / 'command.log'}")
    if scenario.action:
        if happened.get("image_done"):
            raise HarnessError(f"the {scenario.action} came after image-1 had ended")
        print(f"  {scenario.action} after the drive had delivered {happened['read_bytes']} "
              f"bytes of {disc.sectors * SECTOR}")
    limits = guest_out / "limits.txt"
    if limits.is_file():
        print("  guest queue limits: " + ", ".join(limits.read_text().split("\n")).strip(", "))

    judge = Judge()
    for run in runs:
        if run.kind == "control":
            judge_control(disc, guest_out, bad)
        elif run.kind == "extract":
            judge_extract(judge, disc, guest_out, run.tag, bad, scenario,
                          "--skip-errors" in run.options)
        elif run.kind == "resume":
            judge_resume(judge, disc, guest_out, run.tag, run.output)
        elif scenario.action and run.tag == "image-1":
            judge_interrupted(judge, disc, guest_out, run.tag,
                              "changed-1" if scenario.action == "change" else run.output,
                              other, scenario.action)
        else:
            judge_image(judge, disc, guest_out, run.tag, run.output, bad, scenario)

    # What each run asked of the drive. A device-mapper disc never reaches it.
    if not scenario.dm:
        reads = trace_reads(guest_out / "qemu-trace.log")
        if not reads:
            raise HarnessError(f"qemu's trace holds no READ ({guest_out / 'qemu-trace.log'})")
        for run in runs:
            mine = reads_of(reads, guest_out, run.tag)
            failed, most = failed_reads(mine, bad)
            judge.figure(f"{run.tag}: {len(mine)} READs at the drive, {len(failed)} of them to "
                         "bad sectors" + (f", at most {most} to one" if failed else ""))
            if scenario.budget and run.kind == "image":
                retries = int(run.options[run.options.index("--retries") + 1])
                budget = len(bad) * (1 + retries) + EXTRA_READS_PER_AREA * areas(bad)
                judge.check(len(failed) <= budget, f"{run.tag}: image keeps to the READ budget",
                            f"{len(failed)} failed READs for {len(bad)} bad sectors in "
                            f"{areas(bad)} areas; budget {budget}")
    return judge


def judge_resume(judge, disc, out, tag, output):
    """The image run onto the other disc, after the first was stopped by the change: refused,
    and the image still holds only the first disc's bytes."""
    status = status_of(out, tag)
    message = message_of(out, tag)
    judge.figure(f"{tag} onto the other disc: exit {status}; {last_line(message)}")
    judge.check(status != 0, f"{tag}: a resume onto the other disc is refused", f"exit {status}")
    states = read_mapfile(out / f"{output}.map", disc.sectors)
    data = (out / f"{output}.img").read_bytes()
    wrong = [lba for lba, s in enumerate(states)
             if s == "+" and data[lba * SECTOR:(lba + 1) * SECTOR] != disc.sector(lba)]
    judge.check(not wrong, f"{tag}: still every '+' sector holds the first disc's bytes",
                f"{len(wrong)} do not")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--list", action="store_true", help="print the scenarios' names")
    parser.add_argument("--guest", type=Path)
    parser.add_argument("--image", type=Path)
    parser.add_argument("--tool", type=Path)
    parser.add_argument("--plugin", type=Path)
    parser.add_argument("--out", type=Path)
    parser.add_argument("--scenario", choices=[s.name for s in SCENARIOS])
    parser.add_argument("--expect-fail", action="store_true",
                        help="the scenario is known to fail")
    a = parser.parse_args()
    if a.list:
        for s in SCENARIOS:
            print(s.name)
        return 0
    for name in ("guest", "image", "tool", "plugin", "out", "scenario"):
        if getattr(a, name) is None:
            parser.error(f"--{name} is required")
    scenario = next(s for s in SCENARIOS if s.name == a.scenario)
    try:
        judge = run_scenario(scenario, a)
    except HarnessError as e:
        print(f"drive_fault_test: {e}")
        return 1
    if not a.expect_fail or os.environ.get("TEMPVMGI_DRIVE_FAULTS_STRICT", "") not in ("", "0"):
        print("all checks held" if not judge.failed else f"{len(judge.failed)} check(s) failed")
        return 1 if judge.failed else 0
    if judge.failed:
        print(f"EXPECTED FAILURE: {scenario.name} is listed as known to fail; "
              f"{len(judge.failed)} check(s) failed")
        return 0
    print(f"UNEXPECTED PASS: every check of {scenario.name} held; take it off "
          "TEMPVMGI_DRIVE_FAULTS_FAILING in tests/drive/CMakeLists.txt")
    return 1


if __name__ == "__main__":
    g.terminate_on_sigterm()
    try:
        sys.exit(main())
    except g.GuestError as e:
        print(("SKIPPED: " if e.status == g.EXIT_SKIP else "drive_fault_test: ") + str(e))
        sys.exit(e.status if e.status == g.EXIT_SKIP else 1)

"""A small Linux guest under qemu with an emulated CD/DVD drive, for running our programs against
a real kernel's sr driver. Shared by prepare-guest.py, run-guest.py and bring-in.py.

Nothing here needs root: the initramfs is written as a cpio archive by this module (device nodes
are only metadata in it), the kernel comes out of Debian's package unpacked with dpkg-deb, and
qemu runs as the calling user with software emulation when KVM is not usable.
"""

import ctypes
import dataclasses
import hashlib
import json
import lzma
import os
import shlex
import shutil
import signal
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path
from typing import Dict, Optional

HERE = Path(__file__).resolve().parent

# Exit statuses of the scripts when the guest itself could not be run; anything else is the
# status of the guest's command. 77 is what CTest is told to count as skipped.
EXIT_SKIP = 77
EXIT_TIMEOUT = 124
EXIT_HARNESS = 125

# Debian's kernel has none of these built in. The drive on IDE/ATAPI needs libata and ata_piix,
# on virtio-scsi the virtio stack; sr_mod gives /dev/srN and sg /dev/sgN. The 9p modules carry the
# output share. loop and dm_mod give block devices with unreadable ranges (dmsetup's error target
# over a loop device). Their own dependencies are read from each module's .modinfo and loaded
# first.
GUEST_MODULES = [
    "scsi_common", "scsi_mod", "libata", "ata_piix",
    "virtio_ring", "virtio_pci_modern_dev", "virtio_pci_legacy_dev", "virtio", "virtio_pci",
    "virtio_scsi", "cdrom", "sr_mod", "sg",
    "9pnet", "9pnet_virtio", "netfs", "fscache", "9p",
    "loop", "dm_mod",
]

KERNEL_META_PACKAGE = "linux-image-amd64"


class GuestError(Exception):
    """A failure of the harness, with the status the script should exit with."""

    def __init__(self, message, status=EXIT_HARNESS):
        super().__init__(message)
        self.status = status


def terminate_on_sigterm():
    """CTest ends a test that runs too long with SIGTERM: turn it into SystemExit so that
    `finally` blocks stop qemu and remove temporary files."""
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(EXIT_TIMEOUT))


# ---------------------------------------------------------------------------------------------
# cpio "newc" archives, as the kernel unpacks them into its initial root file system.

class Cpio:
    def __init__(self):
        self._out = bytearray()
        self._ino = 1
        self._dirs = set()

    def _entry(self, name, mode, data=b"", rdev=(0, 0)):
        name_bytes = name.encode() + b"\0"
        header = b"070701" + b"".join(b"%08X" % v for v in (
            self._ino, mode, 0, 0, 1, 0, len(data), 0, 0, rdev[0], rdev[1], len(name_bytes), 0))
        self._ino += 1
        self._out += header + name_bytes
        self._out += b"\0" * (-len(self._out) % 4)
        self._out += data
        self._out += b"\0" * (-len(self._out) % 4)

    def directory(self, name):
        """Adds NAME and its missing parents."""
        name = name.strip("/")
        parts = name.split("/")
        for i in range(1, len(parts) + 1):
            d = "/".join(parts[:i])
            if d and d not in self._dirs:
                self._dirs.add(d)
                self._entry(d, stat.S_IFDIR | 0o755)

    def file(self, name, data, mode=0o644):
        name = name.strip("/")
        self.directory(os.path.dirname(name))
        self._entry(name, stat.S_IFREG | mode, data)

    def symlink(self, name, target):
        name = name.strip("/")
        self.directory(os.path.dirname(name))
        self._entry(name, stat.S_IFLNK | 0o777, target.encode())

    def char_device(self, name, major, minor, mode=0o600):
        name = name.strip("/")
        self.directory(os.path.dirname(name))
        self._entry(name, stat.S_IFCHR | mode, rdev=(major, minor))

    def finish(self):
        self._entry("TRAILER!!!", 0)
        return bytes(self._out)


# ---------------------------------------------------------------------------------------------
# Host programs with the shared libraries they need.

def is_dynamic_elf(path):
    with open(path, "rb") as f:
        head = f.read(64)
    if head[:4] != b"\x7fELF" or head[4] != 2:
        return False
    e_phoff, = struct.unpack_from("<Q", head, 32)
    e_phentsize, e_phnum = struct.unpack_from("<HH", head, 54)
    with open(path, "rb") as f:
        f.seek(e_phoff)
        table = f.read(e_phentsize * e_phnum)
    PT_DYNAMIC = 2
    return any(struct.unpack_from("<I", table, i * e_phentsize)[0] == PT_DYNAMIC
               for i in range(e_phnum))


def libraries_of(path):
    """The shared libraries (and the dynamic loader) that ldd resolves for PATH, as host paths."""
    result = subprocess.run(["ldd", str(path)], capture_output=True, text=True, timeout=30)
    if result.returncode != 0:
        raise GuestError(f"ldd {path} failed: {result.stderr.strip() or result.stdout.strip()}")
    libraries = []
    for line in result.stdout.splitlines():
        line = line.strip()
        if "=>" in line:
            target = line.split("=>", 1)[1].strip()
            if target.startswith("not found"):
                raise GuestError(f"{path} needs {line.split()[0]}, which ldd does not find")
            if target.startswith("/"):
                libraries.append(target.split(" (")[0])
        elif line.startswith("/"):
            libraries.append(line.split(" (")[0])  # the loader, by the path the program names
    return libraries


def closure(paths):
    """PATHS and every library they need, each once, as absolute host paths. Files that are not
    dynamically linked programs or libraries (scripts, data, static programs) come as they are.
    The guest gets each at the same path, so a program finds what lies beside it (the tool its
    plug-in in ../lib) and the loader finds the libraries in its default folders."""
    seen = {}
    for p in paths:
        p = Path(p).absolute()
        if not p.is_file():
            raise GuestError(f"cannot bring {p} into the guest: no such file")
        seen.setdefault(str(p), None)
        if is_dynamic_elf(p):
            for lib in libraries_of(p):
                seen.setdefault(lib, None)
    return list(seen)


def add_host_files(cpio, paths):
    for p in closure(paths):
        mode = os.stat(p).st_mode & 0o777  # of the target: the guest gets a copy, no link
        cpio.file(p, Path(p).read_bytes(), mode)


# ---------------------------------------------------------------------------------------------
# The kernel from Debian's package.

def modinfo_depends(ko):
    """The module names in the `depends=` field of a kernel module's .modinfo section."""
    data = Path(ko).read_bytes()
    e_shoff, = struct.unpack_from("<Q", data, 40)
    e_shentsize, e_shnum, e_shstrndx = struct.unpack_from("<HHH", data, 58)

    def section(i):
        base = e_shoff + i * e_shentsize
        name, _, _, _, offset, size = struct.unpack_from("<IIQQQQ", data, base)
        return name, offset, size

    _, str_off, _ = section(e_shstrndx)
    for i in range(e_shnum):
        name, offset, size = section(i)
        end = data.index(b"\0", str_off + name)
        if data[str_off + name:end] == b".modinfo":
            for field in data[offset:offset + size].split(b"\0"):
                if field.startswith(b"depends="):
                    value = field[len(b"depends="):].decode()
                    return [m for m in value.split(",") if m]
            return []
    raise GuestError(f"{ko} has no .modinfo section")


def uncompressed_kernel(bzimage):
    """The ELF kernel inside an xz-compressed bzImage when it has the PVH entry note that qemu
    needs to boot it directly, else None."""
    offset = bzimage.find(b"\xfd7zXZ\x00")
    if offset < 0:
        return None
    try:
        elf = lzma.LZMADecompressor(format=lzma.FORMAT_XZ).decompress(bzimage[offset:])
    except lzma.LZMAError:
        return None
    if elf[:5] != b"\x7fELF\x02":
        return None
    e_phoff, = struct.unpack_from("<Q", elf, 32)
    e_phentsize, e_phnum = struct.unpack_from("<HH", elf, 54)
    PT_NOTE, XEN_ELFNOTE_PHYS32_ENTRY = 4, 18
    for i in range(e_phnum):
        p_type, _, p_offset, _, _, p_filesz = struct.unpack_from("<IIQQQQ", elf,
                                                                 e_phoff + i * e_phentsize)
        if p_type != PT_NOTE:
            continue
        pos, end = p_offset, p_offset + p_filesz
        while pos + 12 <= end:
            namesz, descsz, note_type = struct.unpack_from("<III", elf, pos)
            name = elf[pos + 12:pos + 12 + namesz].rstrip(b"\0")
            if name == b"Xen" and note_type == XEN_ELFNOTE_PHYS32_ENTRY:
                return elf
            pos += 12 + (namesz + 3) // 4 * 4 + (descsz + 3) // 4 * 4
    return None


def module_load_order(modules_root, wanted):
    """Paths of WANTED and the modules they depend on, each after its dependencies."""
    index = {}
    for path in Path(modules_root).rglob("*.ko"):
        index[path.stem.replace("-", "_")] = path
    order, done = [], set()

    def visit(name, chain):
        name = name.replace("-", "_")
        if name in done:
            return
        if name in chain:
            raise GuestError(f"module dependency cycle: {' -> '.join(chain + [name])}")
        if name not in index:
            raise GuestError(f"the kernel package has no module {name}")
        for dep in modinfo_depends(index[name]):
            visit(dep, chain + [name])
        done.add(name)
        order.append(index[name])

    for name in wanted:
        visit(name, [])
    return order


# ---------------------------------------------------------------------------------------------
# Running qemu.

def find_qemu():
    qemu = shutil.which("qemu-system-x86_64")
    if qemu is None:
        raise GuestError("qemu-system-x86_64 is missing (scripts/install-deps.sh installs "
                         "qemu-system-x86)", EXIT_SKIP)
    return qemu


def qemu_version(qemu):
    out = subprocess.run([qemu, "--version"], capture_output=True, text=True, timeout=30)
    return out.stdout.splitlines()[0] if out.stdout else "unknown"


def kvm_usable_for_open():
    try:
        fd = os.open("/dev/kvm", os.O_RDWR | os.O_CLOEXEC)
    except OSError as e:
        return False, f"/dev/kvm: {e.strerror}"
    os.close(fd)
    return True, ""


# ---------------------------------------------------------------------------------------------
# The drives and what can be done to them while the guest runs.

SECTOR_BYTES = 2048


@dataclasses.dataclass
class Drive:
    """One emulated CD/DVD drive. The drive is named cdN on qemu's monitor, N its place among
    the run's drives (the first is cd0). The guest's kernel numbers /dev/srN in the order it
    finds the drives, IDE ones before virtio-scsi ones; a lone drive is /dev/sr0."""

    bus: str = "ide"  # ide (ATAPI, "QEMU DVD-ROM") or virtio-scsi ("QEMU CD-ROM")
    image: Optional[Path] = None  # the disc in the drive; None: the drive is empty
    # 2048-byte sector -> errno that every read touching it fails with, injected by qemu's
    # blkdebug under the drive. The guest then sees, on IDE, 05/21/00 for every errno but
    # ENOMEDIUM; on virtio-scsi, 61 -> 03/11/00, 5 -> 0b/00/06, 12 -> 04/44/00, 22 -> 05/24/00,
    # 123 -> 02/3A/00.
    errors: Dict[int, int] = dataclasses.field(default_factory=dict)
    bps_read: Optional[int] = None  # qemu's throttling.bps-read: the drive's bytes a second
    # virtio-scsi only: the queue's size, of which the guest's max_segments is two less
    # (qemu's seg_max_adjust); qemu's default is 256, max_segments 254.
    virtqueue_size: Optional[int] = None

    def check(self):
        if self.bus not in ("ide", "virtio-scsi"):
            raise GuestError(f"unknown drive bus {self.bus} (ide or virtio-scsi)", 2)
        if self.virtqueue_size is not None and self.bus != "virtio-scsi":
            raise GuestError("only a virtio-scsi drive has a virtqueue size", 2)
        if self.errors and self.image is None:
            raise GuestError("read errors need a disc in the drive", 2)

    def blkdebug_config(self):
        """blkdebug's rules, one a sector. A rule fires for a request that holds its first
        byte (`sector` counts 512-byte units), so a read of the 2048-byte sector always does."""
        rules = []
        for lba, errno_value in sorted(self.errors.items()):
            rules.append(f'[inject-error]\nevent = "read_aio"\nerrno = "{int(errno_value)}"\n'
                         f'sector = "{int(lba) * (SECTOR_BYTES // 512)}"\nonce = "off"\n')
        return "\n".join(rules)

    def argv(self, index, folder):
        """qemu options for the drive; FOLDER holds its blkdebug configuration."""
        self.check()
        name = f"cd{index}"
        options = [f"if=none,id={name},media=cdrom,readonly=on"]
        if self.image is not None and self.errors:
            config = Path(folder) / f"{name}-blkdebug.conf"
            config.write_text(self.blkdebug_config())
            # The raw format over blkdebug over the file; blkdebug as the top driver with the
            # image below it does not inject.
            options.append(f"driver=raw,file.driver=blkdebug,file.config={qemu_value(config)},"
                           f"file.image.filename={qemu_value(self.image)}")
        elif self.image is not None:
            options.append(f"file={qemu_value(self.image)},format=raw")
        if self.bps_read is not None:
            options.append(f"throttling.bps-read={int(self.bps_read)}")
        argv = ["-drive", ",".join(options)]
        if self.bus == "ide":
            return argv + ["-device", f"ide-cd,drive={name}"]
        controller = f"virtio-scsi-pci,id=scsi{index}"
        if self.virtqueue_size is not None:
            controller += f",virtqueue_size={int(self.virtqueue_size)}"
        return argv + ["-device", controller, "-device", f"scsi-cd,drive={name},bus=scsi{index}.0"]


class Monitor:
    """qemu's QMP monitor on a unix socket: the disc changed or ejected while the guest runs,
    the bytes each drive delivered so far. HMP commands go through human-monitor-command, in
    the form the monitor's own help gives (`change cd0 OTHER.img raw`, `eject -f cd0`)."""

    def __init__(self, path, proc, timeout=10):
        deadline = time.monotonic() + timeout
        while True:
            try:
                self._sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self._sock.connect(str(path))
                break
            except OSError as e:
                self._sock.close()
                if proc.poll() is not None or time.monotonic() > deadline:
                    raise GuestError(f"cannot reach qemu's monitor at {path}: {e}")
                time.sleep(0.02)
        self._sock.settimeout(timeout)
        self._pending = b""
        self._reply()  # the greeting
        self.execute("qmp_capabilities")

    def close(self):
        self._sock.close()

    def _message(self):
        while b"\n" not in self._pending:
            chunk = self._sock.recv(65536)
            if not chunk:
                raise GuestError("qemu's monitor closed the connection")
            self._pending += chunk
        line, self._pending = self._pending.split(b"\n", 1)
        return json.loads(line)

    def _reply(self):
        while True:
            message = self._message()
            if "event" not in message:  # events (a tray moved) come between the replies
                return message

    def execute(self, command, **arguments):
        request = {"execute": command}
        if arguments:
            request["arguments"] = arguments
        self._sock.sendall(json.dumps(request).encode() + b"\n")
        reply = self._reply()
        if "error" in reply:
            raise GuestError(f"qemu's monitor refused {command}: {reply['error'].get('desc')}")
        return reply.get("return")

    def hmp(self, command_line):
        """An HMP command; its output, which holds the error when it failed."""
        return self.execute("human-monitor-command", **{"command-line": command_line})

    def change(self, drive, image):
        out = self.hmp(f"change {drive} {image} raw")
        if out.strip():
            raise GuestError(f"change {drive} {image}: {out.strip()}")

    def eject(self, drive):
        out = self.hmp(f"eject -f {drive}")
        if out.strip():
            raise GuestError(f"eject -f {drive}: {out.strip()}")

    def read_bytes(self, drive):
        """The bytes that DRIVE has read from its disc since the guest started."""
        for entry in self.execute("query-blockstats"):
            if entry.get("device") == drive:
                return entry["stats"]["rd_bytes"]
        raise GuestError(f"qemu's monitor knows no drive {drive}")


class RunningGuest:
    """What a `during` action of Guest.run is given: the guest's output folder, its monitor,
    and waits that end with the guest."""

    def __init__(self, proc, out_dir, monitor):
        self.proc = proc
        self.out_dir = Path(out_dir)
        self.monitor = monitor

    def running(self):
        return self.proc.poll() is None

    def _stops_soon(self):
        try:
            self.proc.wait(timeout=2)
            return True
        except subprocess.TimeoutExpired:
            return False

    def wait_for(self, condition, what, timeout=60, interval=0.02):
        """Polls CONDITION until it holds; a GuestError when the guest stopped first or TIMEOUT
        passed, naming WHAT was awaited."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                value = condition()
            except (GuestError, OSError):
                # The monitor goes with qemu: a guest that powered off is what went wrong.
                if not self._stops_soon():
                    raise
                raise GuestError(f"the guest stopped before {what}")
            if value:
                return value
            if not self.running():
                raise GuestError(f"the guest stopped before {what}")
            if time.monotonic() > deadline:
                raise GuestError(f"{what} did not happen within {timeout} s")
            time.sleep(interval)

    def wait_for_file(self, name, timeout=60):
        """Until the guest's command has made $OUT/NAME (the share shows it at once)."""
        path = self.out_dir / name
        self.wait_for(path.exists, f"the guest made {name}", timeout)

    def wait_for_read_bytes(self, drive, count, timeout=60):
        """Until DRIVE has read COUNT bytes more than when the wait began; the total then."""
        start = self.monitor.read_bytes(drive)

        def reached():
            now = self.monitor.read_bytes(drive)
            return now if now - start >= count else 0

        return self.wait_for(reached, f"{drive} read {count} bytes", timeout)


class Guest:
    """A prepared guest: the kernel and the base initramfs in a folder of the build."""

    def __init__(self, folder):
        self.folder = Path(folder)
        # Uncompressed when prepare-guest.py could unpack it: booted directly (PVH), it spares
        # the guest some seconds of decompressing itself under software emulation.
        self.kernel = self.folder / "vmlinux"
        if not self.kernel.is_file():
            self.kernel = self.folder / "vmlinuz"
        self.initramfs = self.folder / "initramfs.cpio"
        self.accel_file = self.folder / "accel"

    def check_prepared(self):
        if not (self.kernel.is_file() and self.initramfs.is_file()):
            reason = "the guest is not prepared"
            note = self.folder / "not-prepared"
            if note.is_file():
                reason += ": " + note.read_text().strip()
            raise GuestError(f"{reason} (tests/drive/prepare-guest.py {self.folder})", EXIT_SKIP)

    def run(self, out_dir, command, args=(), image=None, drives=("ide",), programs=(),
            accel="auto", timeout=60, memory_mb=1024, echo=True, trace=(), during=None):
        """Boots the guest, runs COMMAND (a host shell script) in it with ARGS and returns its
        exit status. OUT_DIR is the guest's /out, read-write: the command writes its results
        there, and the harness adds command.log, status, dmesg.txt and console.log.

        DRIVES holds bus names (each gets IMAGE) or Drive objects. TRACE names qemu trace events
        (scsi_disk_dma_command_READ, ide_atapi_cmd_read: each READ a drive received), written
        to OUT_DIR/qemu-trace.log. DURING, when given, is called on a thread of its own with a
        RunningGuest once qemu runs, with its monitor open; an exception from it fails the run
        once the guest has stopped, as a failure of the harness."""
        self.check_prepared()
        qemu = find_qemu()
        out_dir = Path(out_dir).absolute()
        out_dir.mkdir(parents=True, exist_ok=True)
        for stale in ("status", "command.log", "dmesg.txt", "console.log", "qemu-trace.log"):
            (out_dir / stale).unlink(missing_ok=True)
        if accel == "auto":
            accel = self.chosen_accel()
        drives = [d if isinstance(d, Drive) else
                  Drive(bus=d, image=Path(image).absolute() if image else None) for d in drives]
        for d in drives:
            d.check()

        extra = Cpio()
        extra.file("run-guest/command", Path(command).read_bytes(), 0o755)
        # The folders of the programs brought in go on PATH, so the command may name them alone.
        folders = dict.fromkeys(str(Path(p).absolute().parent) for p in programs)
        setup = "set -- " + " ".join(shlex.quote(a) for a in args) + "\n"
        setup += 'export PATH="$PATH"' + "".join(":" + shlex.quote(f) for f in folders) + "\n"
        extra.file("run-guest/args", setup.encode())
        add_host_files(extra, programs)

        with tempfile.TemporaryDirectory(prefix="run-guest-") as tmp:
            initrd = Path(tmp) / "initrd.cpio"
            # The kernel unpacks concatenated archives one after the other.
            with open(initrd, "wb") as f:
                f.write(self.initramfs.read_bytes())
                f.write(extra.finish())
            argv = self.qemu_argv(qemu, initrd, out_dir, drives, accel, memory_mb, tmp)
            if trace:
                # One -trace option: a second one would start another log file.
                events = Path(tmp) / "trace-events"
                events.write_text("".join(e + "\n" for e in trace))
                # Each event with the host's time (pid@seconds.microseconds:event), so that
                # it can be put beside the times of the files the guest writes to /out.
                argv += ["-trace", f"events={qemu_value(events)},"
                                   f"file={qemu_value(out_dir / 'qemu-trace.log')}",
                         "-msg", "timestamp=on"]
            monitor = Path(tmp) / "monitor"
            if during is not None:
                argv += ["-qmp", f"unix:{qemu_value(monitor)},server=on,wait=off"]
            started = time.monotonic()
            finished, failure = self._boot(argv, out_dir / "console.log", timeout, during,
                                           monitor, out_dir)
            elapsed = time.monotonic() - started

        log = out_dir / "command.log"
        if echo and log.is_file():
            sys.stdout.write(log.read_text(errors="replace"))
        status_file = out_dir / "status"
        if not finished:
            raise GuestError(f"the guest did not finish within {timeout} s ({accel}); "
                             f"its console: {out_dir / 'console.log'}" + console_tail(out_dir),
                             EXIT_TIMEOUT)
        if failure is not None:
            raise GuestError(f"while the guest ran: {failure}")
        if not status_file.is_file():
            raise GuestError(f"the guest stopped without running the command ({accel}, "
                             f"{elapsed:.1f} s); its console: {out_dir / 'console.log'}"
                             + console_tail(out_dir))
        status = int(status_file.read_text().strip())
        print(f"run-guest: the command exited with status {status} ({accel}, {elapsed:.1f} s "
              f"from start to power-off)", file=sys.stderr)
        return status

    def qemu_argv(self, qemu, initrd, out_dir, drives, accel, memory_mb, folder):
        append = f"console=ttyS0 quiet panic=-1 guest_drives={len(drives)}"
        argv = [qemu, "-nodefaults", "-no-user-config", "-no-reboot", "-display", "none",
                "-machine", f"pc,accel={accel}", "-m", str(memory_mb), "-smp", "1",
                "-kernel", str(self.kernel), "-initrd", str(initrd), "-append", append,
                "-serial", f"file:{out_dir / 'console.log'}",
                "-fsdev", f"local,id=out,path={qemu_value(out_dir)},security_model=none",
                "-device", "virtio-9p-pci,fsdev=out,mount_tag=out"]
        if accel == "kvm":
            argv += ["-cpu", "host"]
        for i, drive in enumerate(drives):
            argv += drive.argv(i, folder)
        return argv

    @staticmethod
    def _boot(argv, console, timeout, during=None, monitor=None, out_dir=None):
        """Runs qemu until the guest powers off. Returns (False, None) when TIMEOUT ran out
        first, else (True, what went wrong in DURING or None)."""
        proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, preexec_fn=die_with_parent)
        failure = []
        action = None
        if during is not None:
            def act():
                connection = None
                try:
                    connection = Monitor(monitor, proc)
                    during(RunningGuest(proc, out_dir, connection))
                except Exception as e:  # reported once the guest has stopped
                    failure.append(f"{type(e).__name__}: {e}" if not isinstance(e, GuestError)
                                   else str(e))
                finally:
                    if connection is not None:
                        connection.close()
            action = threading.Thread(target=act, daemon=True)
            action.start()
        try:
            output, _ = proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            return False, None
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            if action is not None:
                action.join(timeout=30)
        if proc.returncode != 0:
            raise GuestError(f"qemu failed (status {proc.returncode}): "
                             f"{output.decode(errors='replace').strip()}")
        return True, (failure[0] if failure else None)

    # KVM: /dev/kvm may open and still leave a guest hanging early in its boot, so the only
    # honest probe is a bounded test boot. Its result is kept per host kernel and qemu version.
    def chosen_accel(self):
        key = f"{os.uname().release} {qemu_version(find_qemu())}"
        if self.accel_file.is_file():
            lines = self.accel_file.read_text().splitlines()
            if len(lines) >= 2 and lines[0] == key:
                return lines[1].split()[0]
        accel, reason = self.probe_kvm()
        try:
            self.accel_file.write_text(f"{key}\n{accel} {reason}\n")
        except OSError:
            pass  # a guest folder we may not write to: probe again next time
        return accel

    def probe_kvm(self, timeout=10):
        usable, reason = kvm_usable_for_open()
        if not usable:
            return "tcg", f"({reason})"
        with tempfile.TemporaryDirectory(prefix="kvm-probe-") as tmp:
            script = Path(tmp) / "probe.sh"
            script.write_text("echo kvm-probe\n")
            out = Path(tmp) / "out"
            try:
                status = self.run(out, script, drives=(), accel="kvm", timeout=timeout,
                                  echo=False)
            except GuestError as e:
                if e.status == EXIT_TIMEOUT:
                    return "tcg", f"(a test boot with KVM did not finish in {timeout} s)"
                return "tcg", f"(a test boot with KVM failed: {str(e).splitlines()[0]})"
            if status != 0 or "kvm-probe" not in (out / "command.log").read_text():
                return "tcg", "(a test boot with KVM did not run its command)"
        return "kvm", ""


def qemu_value(path):
    """PATH as the value of a qemu option list, where a comma ends the value unless doubled."""
    return str(path).replace(",", ",,")


def die_with_parent():
    """Runs in the child before qemu starts: a runner killed outright (SIGKILL) takes its guest
    with it, and a guest is never left behind."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def console_tail(out_dir, lines=15):
    console = Path(out_dir) / "console.log"
    if not console.is_file():
        return ""
    tail = [l for l in console.read_text(errors="replace").splitlines() if l.strip()][-lines:]
    if not tail:
        return " (empty)"
    return "\n  last lines of the console:\n" + "\n".join("    " + l for l in tail)


def sha256_file(path, limit=None):
    h = hashlib.sha256()
    remaining = limit
    with open(path, "rb") as f:
        while remaining is None or remaining > 0:
            chunk = f.read(1 << 20 if remaining is None else min(1 << 20, remaining))
            if not chunk:
                break
            h.update(chunk)
            if remaining is not None:
                remaining -= len(chunk)
    return h.hexdigest()

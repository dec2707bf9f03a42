#!/usr/bin/env python3
"""Prepares the test guest in a folder of the build: Debian's kernel and the modules the drive
needs, and an initramfs with busybox and the guest's init. Installs nothing on the machine.

  prepare-guest.py GUEST_DIR [--package NAME] [--no-kvm-probe]

The kernel package is fetched once with `apt-get download` (it stays in GUEST_DIR/download, so
later changes to the initramfs need no network) and unpacked with `dpkg-deb -x`; only vmlinuz
and the modules are kept. The initramfs is rebuilt when the init, the module list or busybox
change. Last, a bounded test boot tells whether KVM works here or software emulation is used.

Exit status 0 when the guest is ready, 77 when it cannot be made here (no network for the
download, busybox-static or qemu missing) with the reason printed and kept in
GUEST_DIR/not-prepared, other values on errors.
"""

import argparse
import hashlib
import json
import subprocess
import sys
import tempfile
from pathlib import Path

import guest as g

BUSYBOX = Path("/bin/busybox")


def skip(folder, reason):
    (folder / "not-prepared").write_text(reason + "\n")
    raise g.GuestError(reason, g.EXIT_SKIP)


def kernel_package(folder, wanted):
    if wanted:
        return wanted
    # The meta-package depends on the current kernel of the release, e.g. linux-image-6.1.0-N-amd64.
    try:
        out = subprocess.run(["apt-cache", "depends", g.KERNEL_META_PACKAGE],
                             capture_output=True, text=True, timeout=60)
    except (OSError, subprocess.TimeoutExpired) as e:
        skip(folder, f"apt-cache cannot name the kernel package: {e}")
    for line in out.stdout.splitlines():
        line = line.strip()
        if line.startswith("Depends: linux-image-"):
            return line.split(":", 1)[1].strip()
    skip(folder, f"apt-cache does not know {g.KERNEL_META_PACKAGE} (has apt-get update run?): "
                 f"{out.stderr.strip()}")


def download(folder, package):
    """The package's .deb in GUEST_DIR/download, fetched only when not there yet."""
    target = folder / "download"
    target.mkdir(exist_ok=True)
    debs = sorted(target.glob(f"{package}_*.deb"))
    if debs:
        return debs[-1]
    print(f"prepare-guest: downloading {package} from Debian's archive", flush=True)
    with tempfile.TemporaryDirectory(dir=target, prefix="partial-") as tmp:
        try:
            out = subprocess.run(["apt-get", "download", "-q", package], cwd=tmp,
                                 capture_output=True, text=True, timeout=600)
        except subprocess.TimeoutExpired:
            skip(folder, f"apt-get download {package} did not finish in 10 minutes")
        fetched = sorted(Path(tmp).glob(f"{package}_*.deb"))
        if out.returncode != 0 or not fetched:
            messages = [l for l in (out.stderr + out.stdout).splitlines() if l.startswith("E:")]
            skip(folder, f"apt-get download {package} failed (no network?): "
                         + (" ".join(messages) or out.stderr.strip()))
        deb = target / fetched[0].name
        fetched[0].rename(deb)  # complete or absent
    return deb


def unpack_kernel(folder, deb):
    """vmlinuz and the load order of the modules, copied out of the package."""
    with tempfile.TemporaryDirectory(dir=folder, prefix="unpack-") as tmp:
        subprocess.run(["dpkg-deb", "-x", str(deb), tmp], check=True, timeout=300)
        kernels = sorted(Path(tmp, "boot").glob("vmlinuz-*"))
        if not kernels:
            raise g.GuestError(f"{deb.name} holds no /boot/vmlinuz-*")
        release = kernels[-1].name[len("vmlinuz-"):]
        modules_root = Path(tmp, "lib/modules", release)
        order = g.module_load_order(modules_root, g.GUEST_MODULES)
        modules = {p.stem.replace("-", "_"): p.read_bytes() for p in order}
        return kernels[-1].read_bytes(), release, modules


def build_initramfs(modules):
    cpio = g.Cpio()
    for d in ("bin", "sbin", "dev", "proc", "sys", "tmp", "root", "out", "lib/modules"):
        cpio.directory(d)
    # The kernel opens /dev/console for init's standard streams before devtmpfs is mounted.
    cpio.char_device("dev/console", 5, 1)
    cpio.file("bin/busybox", BUSYBOX.read_bytes(), 0o755)
    cpio.file("init", (g.HERE / "init").read_bytes(), 0o755)
    for name, data in modules.items():
        cpio.file(f"lib/modules/{name}.ko", data)
    cpio.file("lib/modules/order", ("\n".join(modules) + "\n").encode())
    return cpio.finish()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("guest_dir", type=Path)
    parser.add_argument("--package", help="kernel package (default: what "
                        f"{g.KERNEL_META_PACKAGE} depends on)")
    parser.add_argument("--no-kvm-probe", action="store_true")
    args = parser.parse_args()
    folder = args.guest_dir.absolute()
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "not-prepared").unlink(missing_ok=True)
    guest = g.Guest(folder)

    g.find_qemu()
    if not BUSYBOX.is_file() or g.is_dynamic_elf(BUSYBOX):
        skip(folder, f"{BUSYBOX} is missing or not static (scripts/install-deps.sh installs "
                     "busybox-static)")

    # What the initramfs is made of; when all of it is as recorded, nothing is redone.
    inputs = {
        "init": hashlib.sha256((g.HERE / "init").read_bytes()).hexdigest(),
        "busybox": hashlib.sha256(BUSYBOX.read_bytes()).hexdigest(),
        "modules": g.GUEST_MODULES,
        "package": args.package or "",
    }
    stamp = folder / "prepared.json"
    if (stamp.is_file() and guest.kernel.is_file() and guest.initramfs.is_file()
            and json.loads(stamp.read_text()).get("inputs") == inputs):
        recorded = json.loads(stamp.read_text())
        print(f"prepare-guest: {recorded['release']} guest in {folder} is up to date")
    else:
        package = kernel_package(folder, args.package)
        deb = download(folder, package)
        kernel, release, modules = unpack_kernel(folder, deb)
        (folder / "vmlinuz").write_bytes(kernel)
        elf = g.uncompressed_kernel(kernel)
        if elf is not None:
            (folder / "vmlinux").write_bytes(elf)
        else:
            (folder / "vmlinux").unlink(missing_ok=True)
        guest = g.Guest(folder)
        partial = folder / "initramfs.cpio.partial"
        partial.write_bytes(build_initramfs(modules))
        partial.rename(guest.initramfs)
        stamp.write_text(json.dumps({"inputs": inputs, "package": deb.name, "release": release,
                                     "modules": list(modules)}, indent=1) + "\n")
        print(f"prepare-guest: {release} guest in {folder}: {len(modules)} modules, "
              f"initramfs {guest.initramfs.stat().st_size // 1024} KiB")

    if not args.no_kvm_probe:
        accel = guest.chosen_accel()
        lines = guest.accel_file.read_text().splitlines() if guest.accel_file.is_file() else []
        print(f"prepare-guest: accelerator " + (lines[1] if len(lines) > 1 else accel))


if __name__ == "__main__":
    g.terminate_on_sigterm()
    try:
        main()
    except g.GuestError as e:
        print(("SKIPPED: " if e.status == g.EXIT_SKIP else "prepare-guest: ") + str(e),
              file=sys.stderr)
        sys.exit(e.status)

#!/usr/bin/env bash
# Installs, from Debian's archive, the packages that building and testing need and that this
# machine does not have yet. Idempotent and non-interactive; installs nothing that is present.
#
#   scripts/install-deps.sh            build and test dependencies
#   scripts/install-deps.sh --check    only list what is missing (exit 1 when something is)
set -euo pipefail

packages=(
    # build
    cmake ninja-build g++ clang make pkg-config binutils
    # the format check: the clang-format the sources are formatted with, and git to list them
    clang-format-14 git
    # unit tests
    googletest libgtest-dev libgmock-dev
    # the command-line tool: argument parsing, JSON output
    libcli11-dev nlohmann-json3-dev
    # the manual page's check (groff, man) and the Debian package (dpkg-shlibdeps)
    groff-base man-db dpkg-dev
    # mounting a disc (FUSE 3) and writing a finalised copy of it
    libfuse3-dev fuse3 genisoimage
    # the sanitizer build and the fuzzers: clang's sanitizer and libFuzzer run-times
    libclang-rt-14-dev
    # sample disc maker and its check
    python3 ffmpeg dvdauthor lsdvd
    # export: remuxing the titles into Matroska without re-encoding
    libavformat-dev libavcodec-dev libavutil-dev
    libswscale-dev  # thumbnails: each title's picture scaled to its display aspect
    # recovering from images rescued with GNU ddrescue (its mapfiles, in the tool's tests)
    gddrescue
    # conformance tests: the synthesised Video Manager judged by libdvdread, libdvdnav, lsdvd
    # and a burnt copy made by genisoimage
    libdvdread-dev libdvdnav-dev genisoimage
    # the 32-bit Windows build (GoogleTest from the googletest sources) and Wine to test it
    g++-mingw-w64-i686 wine wine32:i386
    # the host built by Microsoft's ABI that tests the DLL: clang for the i686-pc-windows-msvc
    # target, its linker (lld-link) and llvm-dlltool for the import library
    lld-14 llvm-14
    # the drive test: a Linux guest under qemu (software emulation is enough) with an emulated
    # CD/DVD drive, busybox for its initramfs, and sg3-utils as an independent look at the drive
    qemu-system-x86 busybox-static sg3-utils
)

check_only=0
[[ "${1:-}" == "--check" ]] && check_only=1

is_installed() {
    [[ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" == "install ok installed" ]]
}

# Packages of a foreign architecture (name:arch) need that architecture added to dpkg first.
foreign_architectures() {
    local p
    for p in "${missing[@]}"; do
        [[ "$p" == *:* ]] && echo "${p##*:}"
    done | sort -u
}

missing=()
for p in "${packages[@]}"; do
    is_installed "$p" || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
    exit 0
fi
if ((check_only)); then
    printf 'missing: %s\n' "${missing[*]}"
    exit 1
fi

sudo=()
if ((EUID != 0)); then
    if command -v sudo >/dev/null; then
        sudo=(sudo)
    else
        echo "install-deps: these packages are missing and we are not root: ${missing[*]}" >&2
        exit 1
    fi
fi

export DEBIAN_FRONTEND=noninteractive
for arch in $(foreign_architectures); do
    if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
        echo "install-deps: adding the $arch architecture to dpkg"
        "${sudo[@]}" dpkg --add-architecture "$arch"
    fi
done
echo "install-deps: installing ${missing[*]}"
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"

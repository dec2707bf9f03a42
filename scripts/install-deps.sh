#!/usr/bin/env bash
# Installs, from Debian's archive, the packages of the chosen sets that this machine does not have
# yet. Idempotent and non-interactive; installs nothing that is present.
#
#   scripts/install-deps.sh [--build] [--demo] [--test] [--check]
#
#   --build   what `make`, `make install` and `make package` need: the compiler, the libraries,
#             and what the installed tool runs
#   --demo    what `make demo` runs besides: the sample disc maker's tools and lsdvd
#   --test    what `make test` needs besides: GoogleTest, clang and its sanitizers, Wine and
#             MinGW, qemu, and the tools the tests judge our output with
#   --check   only list what is missing (exit 1 when something is)
#
# With no set named, all three. Where apt or dpkg is busy (unattended upgrades on a fresh machine)
# it waits for their locks, up to INSTALL_DEPS_LOCK_TIMEOUT seconds (600) at each step.
set -euo pipefail

build_packages=(
    # the compiler and the build
    cmake ninja-build g++ make pkg-config binutils
    # the command-line tool: argument parsing, JSON output
    libcli11-dev nlohmann-json3-dev
    # mounting a disc (FUSE 3: the library, and fusermount3 at run time)
    libfuse3-dev fuse3
    # export: remuxing the titles into Matroska without re-encoding, and thumbnails: each
    # title's picture scaled to its display aspect
    libavformat-dev libavcodec-dev libavutil-dev libswscale-dev
    # iso runs genisoimage to write the finalised image, extract --rebuild runs dvdauthor to
    # author the recordings that no file names
    genisoimage dvdauthor
    # the Debian package: cpack finds its libraries with file and dpkg-shlibdeps
    file dpkg-dev
)
demo_packages=(
    # the sample disc maker (ffmpeg encodes, dvdauthor authors) and lsdvd reading the result
    python3 ffmpeg dvdauthor lsdvd
)
test_packages=(
    # the format check: the clang-format the sources are formatted with, and git to list them
    clang-format-14 git
    # unit tests
    googletest libgtest-dev libgmock-dev
    # the sample discs the tests read, made as for the demo
    "${demo_packages[@]}"
    # the installed manual page's check (groff, man)
    groff-base man-db
    # the Debian package held to Debian's checker (tests/install/check_lintian.sh)
    lintian
    # the sanitizer build and the fuzzers: clang, its sanitizer and libFuzzer run-times
    clang libclang-rt-14-dev
    # recovering from images rescued with GNU ddrescue (its mapfiles, in the tool's tests)
    gddrescue
    # the exported files judged by the players' and Matroska's own tools
    mkvtoolnix mpv
    # conformance tests: the synthesised Video Manager judged by libdvdread, libdvdnav, lsdvd
    # and a burnt copy made by genisoimage
    libdvdread-dev libdvdnav-dev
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
sets=()
for arg in "$@"; do
    case $arg in
    --build | --demo | --test) sets+=("${arg#--}") ;;
    --check) check_only=1 ;;
    *)
        echo "usage: $0 [--build] [--demo] [--test] [--check]" >&2
        exit 2
        ;;
    esac
done
((${#sets[@]})) || sets=(build demo test)

lock_timeout=${INSTALL_DEPS_LOCK_TIMEOUT:-600}
[[ $lock_timeout =~ ^[0-9]+$ ]] || {
    echo "install-deps: INSTALL_DEPS_LOCK_TIMEOUT must be a number of seconds: $lock_timeout" >&2
    exit 2
}

packages=()
for set in "${sets[@]}"; do
    case $set in
    build) packages+=("${build_packages[@]}") ;;
    demo) packages+=("${demo_packages[@]}") ;;
    test) packages+=("${test_packages[@]}") ;;
    esac
done

# The state dpkg keeps for each instance of the package (one line per architecture it is known
# for). The files are there once it is installed, also while its triggers are still to run
# (triggers-pending, triggers-awaited) and whatever is wanted for it (hold, deinstall). Unpacked
# or half-configured packages count as missing, so that apt-get finishes configuring them.
is_installed() {
    local states
    states=$(dpkg-query -W -f='${Status}\n' "$1" 2>/dev/null) || return 1
    grep -Eq '^[a-z]+ ok (installed|triggers-pending|triggers-awaited)$' <<<"$states"
}

# Packages of a foreign architecture (name:arch) need that architecture added to dpkg first.
foreign_architectures() {
    local p
    for p in "${missing[@]}"; do
        if [[ "$p" == *:* ]]; then echo "${p##*:}"; fi
    done | sort -u
}

missing=()
declare -A seen=()
for p in "${packages[@]}"; do
    [[ -v seen[$p] ]] && continue
    seen[$p]=1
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

lock_retry_seconds=5
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT

# Runs the command; while it fails because another apt or dpkg holds a lock of theirs, runs it
# again every few seconds, up to lock_timeout. apt-get install waits for dpkg's lock by itself
# (DPkg::Lock::Timeout), but apt-get update (the package lists' lock) and dpkg --add-architecture
# do not.
run_waiting_for_locks() {
    local waited=0 status
    while true; do
        status=0
        "${sudo[@]}" "$@" 2>"$errors" || status=$?
        if ((status == 0)) ||
            ! grep -Eq 'Could not get lock|Unable to (acquire|lock)|locked by another process' \
                "$errors"; then
            cat "$errors" >&2
            return "$status"
        fi
        if ((waited >= lock_timeout)); then
            cat "$errors" >&2
            echo "install-deps: gave up after ${waited} s waiting for the package manager's lock;" \
                "try again when the other apt or dpkg has finished" >&2
            return "$status"
        fi
        if ((waited == 0)); then
            echo "install-deps: waiting up to ${lock_timeout} s for another apt or dpkg:" \
                "$(grep -m1 lock "$errors")" >&2
        fi
        sleep "$lock_retry_seconds"
        waited=$((waited + lock_retry_seconds))
    done
}

export DEBIAN_FRONTEND=noninteractive
for arch in $(foreign_architectures); do
    if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
        echo "install-deps: adding the $arch architecture to dpkg"
        run_waiting_for_locks dpkg --add-architecture "$arch"
    fi
done
echo "install-deps: installing ${missing[*]}"
run_waiting_for_locks apt-get -o "DPkg::Lock::Timeout=$lock_timeout" update -qq
run_waiting_for_locks apt-get -o "DPkg::Lock::Timeout=$lock_timeout" install -y -qq \
    --no-install-recommends "${missing[@]}"

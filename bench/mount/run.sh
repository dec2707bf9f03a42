#!/usr/bin/env bash
# Sequential read of a large title through tempvmgi mount versus reading the same bytes straight
# from the image, as a throughput ratio (mount / image) measured in one run.
#
#   bench/mount/run.sh [BUILD_DIR] [TITLE_MIB]
#
# BUILD_DIR (default: build) must be configured with tests on; the script builds the tool and
# make-bench-disc there. TITLE_MIB (default 2048) is the title's size: the plug-in presents it
# as pieces of just under 1 GiB, all of which are read. Needs FUSE (/dev/fuse, fusermount3).
#
# Two cases, each the best of three runs, with reads of 128 KiB (cat's read size) and of 1 MiB:
#   cold  the image's pages are dropped from the page cache before each run (only that file's,
#         with dd iflag=nocache), so both sides read from storage, as from a disc or a drive;
#   warm  the image is in the page cache: this measures the mount's own cost in memory copies.
# Each mount-side run reads through a fresh mount, so it never comes from the mount's own cache.
set -euo pipefail

build=${1:-build}
mib=${2:-2048}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
cd "$root"
cmake --build "$build" --target tempvmgi make-bench-disc >/dev/null
tool="$build/bin/tempvmgi"

work=$(mktemp -d "${TMPDIR:-/tmp}/tempvmgi-bench-XXXXXX")
mnt="$work/mnt"
mkdir "$mnt"
cleanup() {
    if mountpoint -q "$mnt"; then fusermount3 -u "$mnt" || fusermount3 -uz "$mnt"; fi
    rm -rf "$work"
}
trap cleanup EXIT

image="$work/bench.img"
read -r first size < <("$build/bin/make-bench-disc" "$image" "$mib")
offset=$((first * 2048))

now() { date +%s.%N; }
drop() { dd if="$image" iflag=nocache count=0 status=none; }

# Seconds to read the title's bytes from the image with reads of $1 bytes.
image_run() {
    local t0 t1
    t0=$(now)
    dd if="$image" of=/dev/null bs="$1" iflag=skip_bytes,count_bytes skip="$offset" \
        count="$size" status=none
    t1=$(now)
    awk "BEGIN { print $t1 - $t0 }"
}

# Seconds to read every piece of the title through a fresh mount with reads of $1 bytes.
mount_run() {
    local t0 t1 piece
    "$tool" mount "$image" "$mnt" >/dev/null  # its "mounted ... at" line: this prints the seconds only
    t0=$(now)
    for piece in "$mnt"/VIDEO_TS/VTS_01_[1-9].VOB; do
        dd if="$piece" of=/dev/null bs="$1" status=none
    done
    t1=$(now)
    fusermount3 -u "$mnt"
    awk "BEGIN { print $t1 - $t0 }"
}

best() { sort -g | head -1; }

printf 'title %d MiB; mount / image throughput, best of 3\n' "$mib"
printf '%-5s %9s %12s %12s %7s\n' case read "image MB/s" "mount MB/s" ratio
for mode in cold warm; do
    for bs in 131072 1048576; do
        ti=$(for _ in 1 2 3; do [[ $mode == cold ]] && drop; image_run "$bs"; done | best)
        tm=$(for _ in 1 2 3; do [[ $mode == cold ]] && drop; mount_run "$bs"; done | best)
        printf '%-5s %8dK %12.0f %12.0f %7.2f\n' "$mode" $((bs / 1024)) \
            "$(awk "BEGIN { print $size / $ti / 1e6 }")" "$(awk "BEGIN { print $size / $tm / 1e6 }")" \
            "$(awk "BEGIN { print $ti / $tm }")"
    done
done

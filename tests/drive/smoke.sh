# Runs in the test guest: asks every CD/DVD drive what it is and what it holds, and leaves the
# answers in $OUT/srN/ for the host to compare with the disc image.
#
#   smoke.sh LBA PAST_END_LBA
#
# LBA is a sector to read with READ(10), PAST_END_LBA one beyond the disc. All drive commands go
# through read-only opens, as the tool's drive access opens the drive.
set -u
lba=$1
past_end=$2

# A CDB's 4-byte big-endian LBA as sg_raw's hex bytes.
be32() { printf '%02x %02x %02x %02x' $(($1 >> 24 & 255)) $(($1 >> 16 & 255)) $(($1 >> 8 & 255)) $(($1 & 255)); }

status=0
found=0
for block in /sys/block/sr*; do
    [ -e "$block" ] || continue
    found=1
    name=${block##*/}
    dev=/dev/$name
    d=$OUT/$name
    mkdir -p "$d"
    echo "== $dev"
    # The bus the drive hangs on: its sysfs path runs through the ATA port or the virtio device.
    readlink -f "$block/device" >"$d/sysfs-path"
    cat "$block/device/vendor" "$block/device/model" >"$d/sysfs-ident"
    [ -e "$dev" ] || { echo "$dev is missing"; status=1; continue; }

    sg_inq "$dev" >"$d/sg_inq.txt" 2>&1 || status=1
    cat "$d/sg_inq.txt"
    sgio_inquiry "$dev" >"$d/sgio_inquiry.txt" 2>&1 || status=1
    cat "$d/sgio_inquiry.txt"

    # Each command's data (-o) and what sg_raw said, with its exit status, for the host.
    raw() {
        out=$1
        shift
        sg_raw -R "$@" >"$d/$out.txt" 2>&1
        echo "exit $?" >>"$d/$out.txt"
    }
    raw readcap -r 8 -o "$d/readcap.bin" "$dev" 25 00 00 00 00 00 00 00 00 00
    raw config -r 8 -o "$d/config.bin" "$dev" 46 00 00 00 00 00 00 00 08 00
    raw discinfo -r 34 -o "$d/discinfo.bin" "$dev" 51 00 00 00 00 00 00 00 22 00
    raw trackinfo -r 36 -o "$d/trackinfo.bin" "$dev" 52 01 00 00 00 01 00 00 24 00
    raw read10 -r 2048 -o "$d/read10.bin" "$dev" 28 00 $(be32 "$lba") 00 00 01 00
    raw read10-past-end -r 2048 -o "$d/read10-past-end.bin" "$dev" 28 00 $(be32 "$past_end") 00 00 01 00

    blockdev --getsize64 "$dev" >"$d/size64" 2>&1
    dd if="$dev" bs=2048 2>"$d/dd.txt" | sha256sum >"$d/dd.sha256"
    cat "$d/dd.txt"
done
[ "$found" = 1 ] || { echo "no CD/DVD drive in /sys/block"; status=1; }
exit $status

# Runs in the test guest: the steps of one fault scenario of drive_fault_test.py, each given as
# one argument of words, on the guest's only drive (/dev/sr0) or on a device-mapper device made
# here. What each tool run printed and its exit status are left in $OUT for the host to judge.
#
#   fault.sh STEP...
#
#   limits                   the drive's queue limits into $OUT/limits.txt
#   sysfs NAME VALUE         writes VALUE to the drive's queue/NAME (e.g. max_sectors_kb)
#   dm IMAGE TABLE           a device-mapper device over a loop device of $OUT/IMAGE, with the
#                            dmsetup table $OUT/TABLE (loop0 its only device); later steps use it
#   image TAG OUTPUT ARG...  tempvmgi image DEVICE $OUT/OUTPUT.img ARG...
#   extract TAG ARG...       tempvmgi extract DEVICE $OUT/TAG ARG...
#   snapshot OUTPUT NAME     copies $OUT/OUTPUT.img and .map to $OUT/NAME.img and .map
#   ddrescue TAG OUTPUT ARG... GNU ddrescue -d (O_DIRECT) of DEVICE into $OUT/OUTPUT.img/.map
#
# A tool run leaves $OUT/TAG.started just before it starts (the host may act on it: change or
# eject the disc), then $OUT/TAG.err (its standard error) and $OUT/TAG.status. The script's own
# status is 0 when every step could be run, whatever the tool's statuses were.
set -u
dev=/dev/sr0

run() {
    tag=$1
    shift
    : >"$OUT/$tag.started"
    tempvmgi "$@" --progress never >"$OUT/$tag.out" 2>"$OUT/$tag.err"
    echo $? >"$OUT/$tag.status"
    echo "$tag: tempvmgi $* -> status $(cat "$OUT/$tag.status")"
    cat "$OUT/$tag.err"
}

for step in "$@"; do
    set -- $step
    case $1 in
    limits)
        q=/sys/block/${dev##*/}/queue
        for name in max_sectors_kb max_hw_sectors_kb max_segments max_segment_size; do
            echo "$name $(cat "$q/$name")"
        done >"$OUT/limits.txt"
        ;;
    sysfs)
        q=/sys/block/${dev##*/}/queue
        echo "$3" >"$q/$2" || { echo "cannot set $q/$2 to $3"; exit 1; }
        echo "$q/$2: $(cat "$q/$2")"
        ;;
    dm)
        cp "$OUT/$2" /tmp/disc.img || exit 1
        losetup /dev/loop0 /tmp/disc.img || { echo "losetup failed"; exit 1; }
        # No udev in the guest: libdevmapper makes the node in /dev/mapper itself.
        DM_DISABLE_UDEV=1 dmsetup create faulty "$OUT/$3" || { echo "dmsetup failed"; exit 1; }
        dev=/dev/mapper/faulty
        [ -b "$dev" ] || { echo "$dev did not appear"; exit 1; }
        ;;
    snapshot)
        cp "$OUT/$2.img" "$OUT/$3.img" && cp "$OUT/$2.map" "$OUT/$3.map" || exit 1
        ;;
    image)
        tag=$2 output=$3
        shift 3
        run "$tag" image "$dev" "$OUT/$output.img" "$@"
        ;;
    ddrescue)
        tag=$2 output=$3
        shift 3
        : >"$OUT/$tag.started"
        ddrescue -d -b 2048 "$@" "$dev" "$OUT/$output.img" "$OUT/$output.map" \
            >"$OUT/$tag.out" 2>"$OUT/$tag.err"
        echo $? >"$OUT/$tag.status"
        echo "$tag: ddrescue -d -b 2048 $* $dev -> status $(cat "$OUT/$tag.status")"
        ;;
    extract)
        tag=$2
        shift 2
        run "$tag" extract "$dev" "$OUT/$tag" "$@"
        ;;
    *)
        echo "fault.sh: unknown step $step"
        exit 2
        ;;
    esac
done
exit 0

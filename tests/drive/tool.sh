# Runs in the test guest: the tool on the emulated drive /dev/sr0, through SG_IO, and once through
# the kernel's block device, with its results left in $OUT for the host to compare.
set -u
status=0
tempvmgi info /dev/sr0 --json >"$OUT/info.json" 2>"$OUT/info.err" || status=1
tempvmgi info /dev/sr0 >"$OUT/info.txt" 2>>"$OUT/info.err" || status=1
tempvmgi info /dev/sr0 --json --no-sgio >"$OUT/info-no-sgio.json" 2>"$OUT/info-no-sgio.err" ||
    status=1
tempvmgi extract /dev/sr0 "$OUT/extract" --progress never 2>"$OUT/extract.err" || status=1
tempvmgi image /dev/sr0 "$OUT/copy.img" --progress never 2>"$OUT/image.err" || status=1
cat "$OUT"/*.err
exit $status

#!/usr/bin/env bash
# Fails when the ELF file names a library of libav (FFmpeg's libraries) among its NEEDED
# entries: the tool is to start without them, which its export module alone loads.
set -euo pipefail
file=$1
needed=$(readelf -d "$file" | awk '$2 == "(NEEDED)" { gsub(/[][]/, "", $5); print $5 }')
libav=$(grep -E '^lib(avformat|avcodec|avutil|avdevice|avfilter|swscale|swresample|postproc)\.' \
    <<<"$needed" || true)
if [[ -n "$libav" ]]; then
    echo "$file needs libav: $(paste -sd ' ' <<<"$libav")"
    exit 1
fi
echo "$file needs no libav; it needs $(paste -sd ' ' <<<"$needed")"

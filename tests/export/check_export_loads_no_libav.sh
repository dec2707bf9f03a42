#!/usr/bin/env bash
# Fails when tempvmgi export (Matroska) loads a library of libav, as the dynamic loader reports
# what it opens (LD_DEBUG=files): the remux is the tool's own, and the module of the pictures,
# which links libav, is loaded only for them. The same export with --thumbnails must load
# libavcodec, or the check would see nothing.
#   check_export_loads_no_libav.sh TOOL PLUGIN IMAGE SCRATCH
set -euo pipefail
tool=$1 plugin=$2 image=$3 scratch=$4
libav='lib(avformat|avcodec|avutil|swscale|swresample)\.so'

# The libraries the export opened, one a line, from the loader's "file=NAME [0];  needed by" and
# "file=NAME [0];  dynamically loaded by" lines.
opened() {
    local log=$1
    grep -oE 'file=[^ ]+ +\[[0-9]+\]; +(needed|dynamically loaded) by' "$log" |
        sed -E 's/^file=([^ ]+).*/\1/' | sort -u
}

run() {
    local out=$1 log=$2
    shift 2
    rm -rf "$out"
    if ! LD_DEBUG=files LD_DEBUG_OUTPUT="$log" "$tool" export "$image" "$out" --plugin "$plugin" \
        --progress never "$@" >"$scratch/export.out" 2>&1; then
        echo "export $* failed: $(cat "$scratch/export.out")"
        exit 1
    fi
    cat "$log".* >"$log"
    rm -f "$log".*
    [[ -n "$(ls "$out")" ]] || { echo "export $* wrote nothing"; exit 1; }
}

mkdir -p "$scratch"
run "$scratch/mkv" "$scratch/mkv.log"
loaded=$(opened "$scratch/mkv.log" | grep -E "$libav" || true)
if [[ -n "$loaded" ]]; then
    echo "export (Matroska) loads libav: $(paste -sd ' ' <<<"$loaded")"
    exit 1
fi
run "$scratch/thumbnails" "$scratch/thumbnails.log" --thumbnails
opened "$scratch/thumbnails.log" | grep -qE 'libavcodec\.so' || {
    echo "export --thumbnails loads no libavcodec: the loader's report is not what this check reads"
    exit 1
}
echo "export (Matroska) loads $(opened "$scratch/mkv.log" | wc -l) libraries, none of libav"

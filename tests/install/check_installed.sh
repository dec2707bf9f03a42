#!/usr/bin/env bash
# The tool as a user gets it: installed under a prefix (make install: DESTDIR and PREFIX), or as
# the Debian package unpacked into a scratch root. Either way the installed program must find its
# own plug-in and export module, recover and export the sample disc, and bring its manual page
# and bash completion.
#
#   check_installed.sh prefix  BUILD SAMPLE
#   check_installed.sh package BUILD SAMPLE
set -euo pipefail

mode=$1 build=$2 sample=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

case $mode in
prefix)
    # Both at once: the files go to DESTDIR/PREFIX, and nothing in them may point back to the
    # build tree.
    DESTDIR="$scratch/dest" cmake --install "$build" --prefix /opt/tempvmgi >/dev/null
    root=$scratch/dest/opt/tempvmgi
    ;;
package)
    (cd "$build" && cpack -G DEB -B "$scratch/package" >/dev/null)
    debs=("$scratch"/package/tempvmgi_*.deb)
    [[ -f ${debs[0]} ]] || { echo "FAIL: cpack made no tempvmgi_*.deb" >&2; exit 1; }
    deb=${debs[0]}
    depends=$(dpkg-deb -f "$deb" Depends)
    # libavcodec for the export module of the pictures, which the program itself does not link.
    for needed in fuse3 libfuse3-3 libstdc++6 libavcodec; do
        [[ $depends == *"$needed"* ]] || fail "the package does not depend on $needed: $depends"
    done
    # apt-get would install it here: its dependencies are there to be had (a simulation, which
    # changes nothing).
    if ! apt-get install --simulate "$deb" >"$scratch/apt.log" 2>&1 ||
        ! grep -q '^Inst tempvmgi' "$scratch/apt.log"; then
        fail "apt-get install --simulate $deb: $(cat "$scratch/apt.log")"
    fi
    dpkg-deb -x "$deb" "$scratch/root"
    root=$scratch/root/usr
    ;;
*)
    echo "usage: $0 prefix|package BUILD SAMPLE" >&2
    exit 2
    ;;
esac

tool=$root/bin/tempvmgi
plugin=$root/lib/tempvmgi/libtarnfs_tempvmgi.so
module=$root/lib/tempvmgi/libtempvmgi_export.so
man=$root/share/man/man1/tempvmgi.1.gz
completion=$root/share/bash-completion/completions/tempvmgi
docs=$root/share/doc/tempvmgi
for f in "$tool" "$plugin" "$module" "$man" "$completion" "$docs/copyright" "$docs/changelog.gz"; do
    [[ -f $f ]] || fail "not installed: ${f#"$scratch"/}"
done
[[ -x $tool ]] || { echo "FAIL: no program to run" >&2; exit 1; }

# The plug-in beside the program, with no --plugin: the sample disc recovered, the title sets'
# files as dvdauthor wrote them.
if "$tool" extract "$sample/sample-trackend.img" "$scratch/out" --progress never \
    >"$scratch/extract.log" 2>&1; then
    for f in "$sample"/reference/VIDEO_TS/VTS_*; do
        cmp -s "$f" "$scratch/out/VIDEO_TS/${f##*/}" || fail "recovered ${f##*/} differs"
    done
else
    fail "extract with the installed tool: $(cat "$scratch/extract.log")"
fi
# It was that plug-in: without it the tool names where it looked.
mv "$plugin" "$plugin.away"
message=$("$tool" ls "$sample/sample-trackend.img" 2>&1 || true)
[[ $message == "tempvmgi: the plug-in is missing: there is no $plugin or "* ]] ||
    fail "without its plug-in the tool says: $message"
mv "$plugin.away" "$plugin"

# The export module beside the plug-in: a title exported as Matroska.
if "$tool" export "$sample/sample-trackend.img" "$scratch/export" --titles 1 --progress never \
    >"$scratch/export.log" 2>&1; then
    magic=$(head -c 4 "$scratch/export/Title 01.mkv" | od -An -tx1 | tr -d ' \n')
    [[ $magic == 1a45dfa3 ]] || fail "export wrote no Matroska file (it begins $magic)"
else
    fail "export with the installed tool: $(cat "$scratch/export.log")"
fi
# The export module of the pictures, which only the pictures load: without it the other
# commands run, the Matroska export (the tool's own) included, and export --thumbnails names
# where it looked before it writes anything.
mv "$module" "$module.away"
"$tool" ls "$sample/sample-trackend.img" >"$scratch/ls.log" 2>&1 ||
    fail "ls without the export module: $(cat "$scratch/ls.log")"
"$tool" export "$sample/sample-trackend.img" "$scratch/export-mkv" --titles 1 --progress never \
    >"$scratch/export-mkv.log" 2>&1 ||
    fail "export without the export module: $(cat "$scratch/export-mkv.log")"
status=0
message=$("$tool" export "$sample/sample-trackend.img" "$scratch/export-without" --thumbnails \
    --progress never 2>&1) || status=$?
expected="tempvmgi: the export module is missing: there is no $module or $root/lib/"
expected+="libtempvmgi_export.so"
[[ $status == 1 && $message == "$expected" ]] ||
    fail "without its export module export --thumbnails says (status $status): $message"
[[ ! -e $scratch/export-without ]] || fail "export without its module wrote into its folder"
mv "$module.away" "$module"

# The manual: well-formed for groff and for man (as lintian runs it), with the sections of a
# manual page, and saying what the subcommands' --help says.
warnings=$( {
    zcat "$man" | groff -man -Tutf8 -ww -z
    LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$man" >/dev/null
} 2>&1)
if [[ -z $warnings ]]; then
    text=$(MANWIDTH=80 man -l "$man" 2>/dev/null)
    for words in "tempvmgi - read DVD-recorder discs" "tempvmgi umount" "--volume-label LABEL" \
        "EXIT STATUS" "MEDIUM OPTIONS"; do
        [[ $text == *"$words"* ]] || fail "the manual page lacks \"$words\""
    done
    for section in NAME SYNOPSIS DESCRIPTION COMMANDS "MEDIUM OPTIONS" OPTIONS WORKFLOW \
        "DRIVES AND PERMISSIONS" "DAMAGED DISCS" "EXIT STATUS" ENVIRONMENT FILES EXAMPLES \
        COPYRIGHT "SEE ALSO"; do
        grep -qxF "$section" <<<"$text" || fail "the manual page has no section $section"
    done
    # Every subcommand under COMMANDS, and every option its --help lists somewhere in the page.
    subcommands=$("$tool" --help | sed -n '/^Subcommands:/,/^$/s/^  \([a-z]\+\) .*/\1/p')
    [[ -n $subcommands ]] || fail "tempvmgi --help lists no subcommands"
    for sub in $subcommands; do
        grep -qx "   $sub" <<<"$text" || fail "the manual page's COMMANDS lack $sub"
        for option in $("$tool" help "$sub" | grep -oE -- '--[a-z][a-z-]*' | sort -u); do
            [[ $text == *"$option"* ]] || fail "the manual page lacks $sub's $option"
        done
    done
else
    fail "groff or man warn about the manual page: $warnings"
fi

# The completion, sourced as bash-completion does: COMP_WORDS up to the word being completed,
# and what it offers.
mkdir -p "$scratch/files/sub dir"
touch "$scratch/files/disc.img" "$scratch/files/disc.map"
complete_words() {
    (cd "$scratch/files" && bash -c 'source "$1"; shift; COMP_WORDS=("$@")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _tempvmgi; printf "%s\n" "${COMPREPLY[@]}" | sort |
        paste -sd " "' _ "$completion" "$@")
}
while IFS='|' read -r words expected; do
    read -r -a argv <<<"$words"
    [[ $words == *' ' ]] && argv+=("")
    got=$(complete_words "${argv[@]}")
    [[ $got == "$expected" ]] || fail "completing '$words': got '$got', expected '$expected'"
done <<'CASES'
tempvmgi mo|mount
tempvmgi u|umount
tempvmgi |cat export extract help image info iso ls mount thumbnails umount
tempvmgi --v|--version
tempvmgi help ex|export extract
tempvmgi info --me|--medium
tempvmgi info --medium |anchor auto track-end
tempvmgi extract disc.img out --progress a|always auto
tempvmgi info di|disc.img disc.map
tempvmgi info --mapfile disc.m|disc.map
tempvmgi extract disc.img s|sub dir
tempvmgi mount disc.img |sub dir
tempvmgi info --retries |
tempvmgi ls disc.img -|--help --long --mapfile --medium --no-sgio --plugin --quiet --retries --track --verbose -h -l -q -v
CASES

((failures == 0)) || exit 1
echo "installed ($mode): plug-in and export module found, sample recovered and exported, manual" \
    "page and completion in place"

#!/usr/bin/env bash
# Fails when a tracked C++ source (*.cpp, *.h) does not match the repository's .clang-format,
# and lists those files with the command that fixes them. Needs only git and clang-format 14
# (Debian's clang-format-14): formatting differs between clang-format versions, so the check is
# tied to the one the sources are formatted with. Reads the sources, writes nothing.
#
#   scripts/check-format.sh [REPO]      REPO: a git checkout, by default the one holding this script
#
# CLANG_FORMAT names another clang-format 14 binary.
set -euo pipefail

me=check-format
repo=${1:-"$(dirname "$0")/.."}

fail() {
    echo "$me: $*" >&2
    exit 2
}

# The version is part of the contract: another major version formats some constructs otherwise.
formatter=${CLANG_FORMAT:-}
if [[ -z "$formatter" ]]; then
    if command -v clang-format-14 >/dev/null; then
        formatter=clang-format-14
    elif command -v clang-format >/dev/null; then
        formatter=clang-format
    else
        fail "clang-format 14 is not installed (Debian package clang-format-14;" \
             "scripts/install-deps.sh installs it)"
    fi
fi
version=$("$formatter" --version 2>/dev/null) || fail "cannot run $formatter"
version=${version%%$'\n'*}
[[ "$version" =~ version\ 14\. ]] ||
    fail "$formatter is not clang-format 14 (it says: $version); set CLANG_FORMAT to a" \
         "clang-format 14 binary"

# The tracked files are the ones git knows, so the check needs git and a checkout; a build
# folder plays no part.
command -v git >/dev/null ||
    fail "git is not installed: the sources to check are the files git tracks; install git," \
         "or configure with -DTEMPVMGI_CHECK_FORMAT=OFF to leave this check out"
cd "$repo" 2>/dev/null || fail "no such folder: $repo"
top=$(git rev-parse --show-toplevel 2>/dev/null) ||
    fail "$PWD is not a git checkout: the sources to check are the files git tracks;" \
         "configure with -DTEMPVMGI_CHECK_FORMAT=OFF to leave this check out"
cd "$top"
[[ -f .clang-format ]] || fail "$top has no .clang-format"

# Tracked in the index and present in the work tree (a file deleted but not yet staged has
# nothing to check).
files=()
while IFS= read -r -d '' f; do
    [[ -f "$f" ]] && files+=("$f")
done < <(git ls-files -z -- '*.cpp' '*.h')
((${#files[@]} > 0)) || fail "git lists no *.cpp or *.h file in $top"

# One run over every file; each misformatted spot is reported as FILE:LINE:COL: error: ...
status=0
report=$("$formatter" --style=file --dry-run --Werror "${files[@]}" 2>&1) || status=$?
if ((status == 0)); then
    echo "$me: all ${#files[@]} C++ sources match .clang-format ($formatter)"
    exit 0
fi
where='^\(.*\):[0-9][0-9]*:[0-9][0-9]*: error: code should be clang-formatted'
mapfile -t bad < <(sed -n "s/$where.*/\\1/p" <<<"$report" | LC_ALL=C sort -u)
if ((${#bad[@]} == 0)); then
    # Not a formatting difference: clang-format itself failed (bad .clang-format, unreadable file).
    echo "$report" >&2
    fail "$formatter failed (status $status) without naming a misformatted file"
fi
{
    echo "$me: ${#bad[@]} of ${#files[@]} C++ sources do not match .clang-format:"
    printf '    %s\n' "${bad[@]}"
    echo "Reformat each with clang-format -i FILE; for all of them, in $top:"
    echo "    $formatter -i ${bad[*]}"
} >&2
exit 1

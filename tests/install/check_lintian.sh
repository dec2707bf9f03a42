#!/usr/bin/env bash
# The Debian package as Debian's own checker sees it: cpack makes it into a scratch folder, and
# lintian must report no error and no warning. The changelog's latest entry must name the
# package's version (lintian cannot know which version a native package's changelog should
# end at).
#
#   check_lintian.sh BUILD SOURCE
set -euo pipefail

build=$1 source=$2
if ! command -v lintian >/dev/null; then
    echo "FAIL: lintian is missing (Debian package lintian; scripts/install-deps.sh installs it)" >&2
    exit 1
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

(cd "$build" && cpack -G DEB -B "$scratch/package" >"$scratch/cpack.log" 2>&1) ||
    { echo "FAIL: cpack: $(cat "$scratch/cpack.log")" >&2; exit 1; }
debs=("$scratch"/package/tempvmgi_*.deb)
[[ -f ${debs[0]} ]] || { echo "FAIL: cpack made no tempvmgi_*.deb" >&2; exit 1; }
deb=${debs[0]}

failures=0
version=$(dpkg-deb -f "$deb" Version)
logged=$(dpkg-parsechangelog -l "$source/packaging/changelog" -S Version)
if [[ $logged != "$version" ]]; then
    echo "FAIL: packaging/changelog ends at $logged, the package is $version: add its entry" >&2
    failures=1
fi

# Tags of every level are shown, so that what is new is seen; errors and warnings fail.
if ! lintian --fail-on error,warning --display-info "$deb" >"$scratch/lintian.log" 2>&1; then
    echo "FAIL: lintian on ${deb##*/}:" >&2
    grep -v 'running with root privileges' "$scratch/lintian.log" >&2 || true
    failures=1
fi
((failures == 0)) || exit 1
echo "lintian: ${deb##*/} has no error and no warning"
grep -v 'running with root privileges' "$scratch/lintian.log" || true

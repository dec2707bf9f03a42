#!/usr/bin/env bash
# The format check itself, on a scratch checkout with the repository's .clang-format: it names a
# misformatted file (and only that one), passes once the file is reformatted, and fails with a
# clear message where git is missing or the folder is no checkout.
#
#   tests/check_format_test.sh REPO
set -euo pipefail
repo=$(cd "$1" && pwd)
check=$repo/scripts/check-format.sh
bash=$(command -v bash)
formatter=$(command -v clang-format-14 || command -v clang-format)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

failures=0
# expect NAME STATUS TEXT ARGV...: ARGV exits with STATUS and prints TEXT (a fixed string).
# TEXT starting with ! must not be printed.
expect() {
    local name=$1 want=$2 text=$3 out status=0
    shift 3
    out=$("$@" 2>&1) || status=$?
    local ok=1
    ((status == want)) || ok=0
    if [[ "$text" == !* ]]; then
        grep -qF -- "${text#!}" <<<"$out" && ok=0
    else
        grep -qF -- "$text" <<<"$out" || ok=0
    fi
    if ((ok)); then
        echo "ok   $name"
    else
        local what="to print '$text'"
        [[ "$text" == !* ]] && what="not to print '${text#!}'"
        echo "FAIL $name: status $status (want $want), expected $what; it printed:"
        sed 's/^/    /' <<<"$out"
        failures=$((failures + 1))
    fi
}

work=$scratch/checkout
mkdir -p "$work/src"
cp "$repo/.clang-format" "$work/"
printf 'int Good(int a) {\n    return a + 1;\n}\n' >"$work/src/good.cpp"
printf 'int  Bad( int a ){return a+1;}\n' >"$work/src/bad.h"
printf 'not C++, not checked   {  }\n' >"$work/notes.txt"
git -C "$work" init -q
git -C "$work" add .

expect "a misformatted file fails the check" 1 "1 of 2 C++ sources" "$bash" "$check" "$work"
expect "the misformatted file is named" 1 "    src/bad.h" "$bash" "$check" "$work"
expect "a well-formatted file is not named" 1 "!good.cpp" "$bash" "$check" "$work"
expect "the fix is given" 1 "-i src/bad.h" "$bash" "$check" "$work"

"$formatter" -i "$work/src/bad.h"
expect "passes once reformatted" 0 "all 2 C++ sources match" "$bash" "$check" "$work"

# A PATH with everything the check uses but git.
bin=$scratch/bin
mkdir "$bin"
for tool in dirname sed sort "$(basename "$formatter")"; do
    ln -s "$(command -v "$tool")" "$bin/"
done
expect "no git: says so and fails" 2 "git is not installed" \
    env PATH="$bin" "$bash" "$check" "$work"

mkdir "$scratch/plain"
cp "$repo/.clang-format" "$scratch/plain/"
expect "no checkout: says so and fails" 2 "is not a git checkout" \
    env GIT_CEILING_DIRECTORIES="$scratch" "$bash" "$check" "$scratch/plain"

((failures == 0)) || { echo "$failures case(s) failed"; exit 1; }

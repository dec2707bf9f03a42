#!/usr/bin/env bash
# scripts/install-deps.sh with stand-ins for dpkg-query, dpkg, apt-get, sudo and sleep first on
# PATH: which package states count as installed, what each set installs, and the wait while
# another apt or dpkg holds its lock. Nothing is installed, nothing waits for real.
#
#   check_install_deps.sh SCRIPT
set -euo pipefail

script=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
stubs=$scratch/bin fake=$scratch/fake
mkdir -p "$stubs" "$fake/states" "$fake/locked"
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# The stand-ins. dpkg-query answers from states/PACKAGE (every line of it; "-" for a package dpkg
# does not know), "install ok installed" for any other. dpkg, apt-get update and apt-get install
# fail as a held lock makes them as many times as locked/dpkg, locked/update, locked/install say
# ("always": every time). Each call but dpkg-query's is logged.
cat >"$stubs/dpkg-query" <<'EOF'
#!/usr/bin/env bash
package=${!#}
if [[ ! -f $FAKE/states/$package ]]; then
    echo "install ok installed"
elif [[ $(cat "$FAKE/states/$package") == - ]]; then
    echo "dpkg-query: no packages found matching $package" >&2
    exit 1
else
    cat "$FAKE/states/$package"
fi
EOF
cat >"$stubs/lock-stub" <<'EOF'
# locked KEY: whether this call finds the lock held (and counts it).
locked() {
    local f=$FAKE/locked/$1 n
    [[ -f $f ]] || return 1
    n=$(cat "$f")
    [[ $n == always ]] && return 0
    ((n > 0)) || return 1
    echo $((n - 1)) >"$f"
}
echo "${0##*/} $*" >>"$FAKE/log"
EOF
cat >"$stubs/dpkg" <<'EOF'
#!/usr/bin/env bash
source "${0%/*}/lock-stub"
case $1 in
--print-foreign-architectures) cat "$FAKE/foreign-architectures" 2>/dev/null || true ;;
--add-architecture)
    if locked dpkg; then
        echo "dpkg: error: dpkg frontend lock was locked by another process with pid 4242" >&2
        exit 2
    fi
    ;;
esac
EOF
cat >"$stubs/apt-get" <<'EOF'
#!/usr/bin/env bash
source "${0%/*}/lock-stub"
for arg; do [[ $arg == update || $arg == install ]] && break; done
if [[ $arg == update && -f $FAKE/update-fails ]]; then
    cat "$FAKE/update-fails" >&2
    exit 100
fi
if locked "$arg"; then
    dir=/var/lib/apt/lists
    [[ $arg == install ]] && dir=/var/cache/apt/archives
    echo "E: Could not get lock $dir/lock. It is held by process 4242 (unattended-upgr)" >&2
    echo "E: Unable to lock directory $dir/" >&2
    exit 100
fi
EOF
cat >"$stubs/sudo" <<'EOF'
#!/bin/sh
exec "$@"
EOF
cat >"$stubs/sleep" <<'EOF'
#!/bin/sh
echo "sleep $*" >>"$FAKE/log"
EOF
chmod +x "$stubs"/*
for tool in dpkg-query dpkg apt-get sudo sleep; do
    [[ $(PATH="$stubs:$PATH" command -v $tool) == "$stubs/$tool" ]] ||
        { echo "FAIL: the stand-in for $tool is not the one found" >&2; exit 1; }
done

# reset: every package installed, no lock held, nothing logged.
reset() {
    rm -f "$fake"/states/* "$fake"/locked/* "$fake/log" "$fake/update-fails"
    touch "$fake/log"
}
# state PACKAGE LINES...: what dpkg-query says of it, one line for each of its instances.
state() {
    local package=$1
    shift
    printf '%s\n' "$@" >"$fake/states/$package"
}
# run ARGS...: the script, its status, standard output and standard error.
run() {
    status=0
    PATH="$stubs:$PATH" FAKE=$fake "$script" "$@" >"$scratch/out" 2>"$scratch/err" || status=$?
    out=$(cat "$scratch/out") err=$(cat "$scratch/err") log=$(cat "$fake/log")
}

# --- Package states: the files are there (installed, awaiting triggers, held, to be removed) or
# not yet usable (unpacked, half-configured, half-installed, needing reinstallation, only
# configuration files, unknown). One instance installed is enough; for each package of the build
# set, one state.
reset
expected_missing=()
while IFS='|' read -r package states verdict; do
    IFS=';' read -r -a lines <<<"$states"
    state "$package" "${lines[@]}"
    [[ $verdict == missing ]] && expected_missing+=("$package")
done <<'STATES'
cmake|install ok installed|installed
ninja-build|install ok triggers-pending|installed
g++|install ok triggers-awaited|installed
make|hold ok installed|installed
pkg-config|deinstall ok installed|installed
libcli11-dev|install ok installed;install ok installed|installed
nlohmann-json3-dev|deinstall ok config-files;install ok installed|installed
libfuse3-dev|install ok half-configured|missing
fuse3|install ok unpacked|missing
libavformat-dev|install reinstreq half-installed|missing
libavcodec-dev|install reinstreq installed|missing
libavutil-dev|deinstall ok config-files|missing
genisoimage|unknown ok not-installed|missing
dvdauthor|install ok installed|installed
file|-|missing
STATES
run --build --check
[[ $status == 1 && $out == "missing: ${expected_missing[*]}" ]] ||
    fail "the states read as (status $status): '$out'; expected 'missing: ${expected_missing[*]}'"
[[ -z $log ]] || fail "--check ran: $log"

reset
run --check
[[ $status == 0 && -z $out && -z $err ]] || fail "--check with nothing missing: $status '$out$err'"

# --- The sets: a run installs the missing packages of the sets it names, and of all with none.
# The i386 architecture is added only where a package needs it.
while IFS='|' read -r sets installed; do
    reset
    state cmake "unknown ok not-installed"
    state ffmpeg "unknown ok not-installed"
    state gddrescue "deinstall ok config-files"
    state wine32:i386 -
    read -r -a args <<<"$sets"
    run "${args[@]}"
    expected=
    if [[ $installed == *:i386* ]]; then
        expected=$'dpkg --print-foreign-architectures\ndpkg --add-architecture i386\n'
    fi
    expected+="apt-get -o DPkg::Lock::Timeout=600 update -qq"
    expected+=$'\n'"apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends"
    expected+=" $installed"
    [[ $status == 0 && $log == "$expected" ]] ||
        fail "install-deps $sets (status $status) ran:"$'\n'"$log"$'\n'"expected:"$'\n'"$expected"
done <<'SETS'
--build|cmake
--build --demo|cmake ffmpeg
--test|ffmpeg gddrescue wine32:i386
|cmake ffmpeg gddrescue wine32:i386
SETS

# --- The locks: each step waits while another apt or dpkg holds its lock, 5 s at a time, saying
# so once, and goes on when it is free.
reset
state wine32:i386 -
echo 1 >"$fake/locked/dpkg"
echo 2 >"$fake/locked/update"
echo 1 >"$fake/locked/install"
run --test
expected="dpkg --print-foreign-architectures
dpkg --add-architecture i386
sleep 5
dpkg --add-architecture i386
apt-get -o DPkg::Lock::Timeout=600 update -qq
sleep 5
apt-get -o DPkg::Lock::Timeout=600 update -qq
sleep 5
apt-get -o DPkg::Lock::Timeout=600 update -qq
apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends wine32:i386
sleep 5
apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends wine32:i386"
[[ $status == 0 && $log == "$expected" ]] ||
    fail "with the locks held for a while (status $status) it ran:"$'\n'"$log"
waits=$(grep -c '^install-deps: waiting up to 600 s for another apt or dpkg: ' <<<"$err" || true)
[[ $waits == 3 ]] || fail "with the locks held for a while it said:"$'\n'"$err"
[[ $err == *"E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242"* ]] ||
    fail "the wait for the lists' lock does not say who holds it: $err"

# Held past INSTALL_DEPS_LOCK_TIMEOUT: apt's own error, then ours, and nothing installed.
reset
state cmake -
echo always >"$fake/locked/update"
INSTALL_DEPS_LOCK_TIMEOUT=12 run --build
updates=$(grep -c ' update ' <<<"$log" || true)
sleeps=$(grep -c '^sleep 5$' <<<"$log" || true)
[[ $status == 100 && $updates == 4 && $sleeps == 3 && $log != *install* ]] ||
    fail "with the lock held throughout (status $status) it ran:"$'\n'"$log"
last=$(tail -n 1 <<<"$err")
[[ $last == "install-deps: gave up after 15 s waiting for the package manager's lock; try again"* &&
    $err == *"E: Unable to lock directory /var/lib/apt/lists/"* ]] ||
    fail "with the lock held throughout it said:"$'\n'"$err"

# Any other failure ends the run at once, with apt's words.
reset
state cmake -
no_release="E: The repository 'http://deb.debian.org/debian bookworm Release' does not have a"
echo "$no_release Release file." >"$fake/update-fails"
run --build
[[ $status == 100 && $log == "apt-get -o DPkg::Lock::Timeout=600 update -qq" &&
    $err == "$no_release Release file." ]] ||
    fail "with an unreachable archive (status $status) it ran '$log' and said: $err"

# The timeout and the arguments are checked before anything runs.
reset
state cmake -
INSTALL_DEPS_LOCK_TIMEOUT=soon run --build
[[ $status == 2 && -z $log && $err == *"INSTALL_DEPS_LOCK_TIMEOUT must be a number of"* ]] ||
    fail "with INSTALL_DEPS_LOCK_TIMEOUT=soon (status $status) it ran '$log' and said: $err"
run --everything
[[ $status == 2 && -z $log && $err == "usage: "* ]] ||
    fail "with --everything (status $status) it ran '$log' and said: $err"

((failures == 0)) || exit 1
echo "install-deps: package states, sets and lock waits as expected"

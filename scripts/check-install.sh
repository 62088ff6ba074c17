#!/usr/bin/env bash
# What a user gets from an installation, checked from the installed files alone: `cmake --install`
# into a scratch prefix, and the Debian package that CPack builds unpacked into a scratch root.
# Both trees must hold the three programs, a valid desktop entry,
# AppStream metainfo, the icon and the man page; the installed tessaloom-cli must run, and the
# installed tessaloom must keep its settings under ~/.config/tessaloom, not beside itself.
#   scripts/check-install.sh [BUILD_DIR]       (default build; built already)
# Expects what scripts/setup-debian.sh installs.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
app_id=org.tessaloom.Tessaloom

fail() {
    echo "check-install: $*" >&2
    exit 1
}

check_tree() {
    local prefix=$1
    echo "== installed tree $prefix"
    for program in tessaloom tessaloom-cli tessaloom-virtual-jd990; do
        [ -x "$prefix/bin/$program" ] || fail "$prefix/bin/$program missing"
    done
    # One command-line program, which needs no Qt library.
    [ ! -e "$prefix/libexec/tessaloom" ] || fail "$prefix/libexec/tessaloom should not exist"
    if ldd "$prefix/bin/tessaloom-cli" | grep -i 'libQt'; then
        fail "tessaloom-cli links Qt"
    fi
    desktop-file-validate "$prefix/share/applications/$app_id.desktop"
    appstreamcli validate --no-net "$prefix/share/metainfo/$app_id.metainfo.xml"
    [ -f "$prefix/share/icons/hicolor/scalable/apps/tessaloom.svg" ] || fail "scalable icon missing"
    [ -f "$prefix/share/icons/hicolor/64x64/apps/tessaloom.png" ] || fail "64x64 icon missing"
    local man="$prefix/share/man/man1/tessaloom-cli.1.gz"
    [ -f "$man" ] || fail "$man missing"
    local warnings
    warnings=$(zcat "$man" | groff -man -ww -z 2>&1)
    [ -z "$warnings" ] || fail "man page: $warnings"

    # The installed command-line tool, on its own.
    local got
    got=$(env -i PATH=/usr/bin:/bin "$prefix/bin/tessaloom-cli" --version)
    [ "$got" = "tessaloom-cli $version" ] || fail "--version printed \"$got\""
    env -i PATH=/usr/bin:/bin HOME="$scratch" "$prefix/bin/tessaloom-cli" receive "$scratch/demo.syx" \
        --in built-in --out built-in --timing 8 >"$scratch/receive.out" 2>"$scratch/receive.log" ||
        fail "receive from the built-in instrument failed: $(cat "$scratch/receive.log")"
    grep -q "^Received 64 patches into demo.syx in " "$scratch/receive.out" ||
        fail "receive ended with \"$(cat "$scratch/receive.out")\""
    env -i PATH=/usr/bin:/bin "$prefix/bin/tessaloom-cli" names "$scratch/demo.syx" >"$scratch/names"
    [ "$(wc -l <"$scratch/names")" -eq 64 ] || fail "names did not list 64 patches"
    [ "$(head -n 1 "$scratch/names")" = "11- Warm Pad        " ] ||
        fail "names printed \"$(head -n 1 "$scratch/names")\""
    "$prefix/bin/tessaloom-virtual-jd990" --help | grep -q "demo data" ||
        fail "tessaloom-virtual-jd990 --help says nothing of its demo data"

    # The installed window: started in a fresh home, it makes its settings directory there, and
    # when it is asked to end (as a session's logout does) it writes its settings there. Nothing
    # lands beside the executable, even where that directory is writable.
    local home="$scratch/home-$(basename "$prefix")"
    mkdir -p "$home"
    env -i PATH=/usr/bin:/bin HOME="$home" QT_QPA_PLATFORM=offscreen \
        "$prefix/bin/tessaloom" >"$scratch/tessaloom.log" 2>&1 &
    local pid=$!
    for _ in $(seq 1 100); do
        [ -d "$home/.config/tessaloom" ] && break
        sleep 0.2
    done
    sleep 1
    # One signal ends it, also while a message box shown at start (no MIDI system, a stored
    # device missing) is up.
    running() { ps -o stat= -p "$1" | grep -qv Z; }
    kill -TERM "$pid"
    for _ in $(seq 1 100); do
        running "$pid" || break
        sleep 0.2
    done
    if running "$pid"; then
        kill -KILL "$pid"
        fail "tessaloom did not end on SIGTERM: $(cat "$scratch/tessaloom.log")"
    fi
    wait "$pid" || fail "tessaloom did not end cleanly on SIGTERM: $(cat "$scratch/tessaloom.log")"
    grep -q "^par_Range=" "$home/.config/tessaloom/tessaloom.ini" ||
        fail "no settings written under ~/.config/tessaloom"
    [ -d "$home/Documents/Tessaloom" ] || fail "no default library ~/Documents/Tessaloom"
    if ls "$prefix/bin" | grep -qv '^tessaloom'; then
        fail "files written beside the executables: $(ls "$prefix/bin")"
    fi
}

# cmake --install into a scratch prefix.
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
check_tree "$scratch/prefix"

# The Debian package: its dependencies resolve on this system, and its files unpacked into a
# scratch root make a working tree.
(cd "$build" && cpack -G DEB -B "$scratch/package" >/dev/null)
deb=$(ls "$scratch"/package/*.deb)
echo "== package $(basename "$deb")"
depends=$(dpkg-deb --field "$deb" Depends)
echo "Depends: $depends"
for library in libqt6widgets6 libqt6core6 librtmidi6 libjack libsqlite3-0; do
    grep -q "$library" <<<"$depends" || fail "the package does not depend on $library"
done
apt-get install --simulate --no-install-recommends "$deb" >/dev/null ||
    fail "the package's dependencies cannot be installed on this system"
dpkg-deb --extract "$deb" "$scratch/root"
check_tree "$scratch/root/usr"
echo "check-install: both trees are complete and work"

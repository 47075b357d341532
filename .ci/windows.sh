#!/usr/bin/env bash
# The Windows console programs: cross builds the 32-bit tilegrid and
# tilegrid-import that ship and 64-bit ones, checks that they need no DLL
# beyond Windows' own, and runs the process-level tests (the importer's
# too) against both builds under Wine.
#
# Where the kernel cannot execute 32-bit Linux programs, as 32-bit Wine is
# one, it runs through qemu-i386; every start of the program then takes
# close to a minute, so the 32-bit runs are split over two processes. The
# 64-bit build runs the same tests natively under wine64, in seconds.
set -euo pipefail
cd "$(dirname "$0")/.."

export WINEDEBUG=-all
export WINEPREFIX=${WINEPREFIX:-$HOME/.wine}

source .ci/lib.sh
source .ci/wine.sh

install_stage_packages() {
    dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
    install_packages cmake make g++ libgtest-dev googletest g++-mingw-w64-i686 g++-mingw-w64-x86-64 \
        binutils-mingw-w64-x86-64 gemmi-dev tao-pegtl-dev libstb-dev wine wine64 wine32:i386 qemu-user-static
}

build_all() {
    # The test programs are Linux programs that start the Windows one.
    cmake -S . -B build && cmake --build build
    cmake -S . -B build-win --toolchain cmake/i686-w64-mingw32.cmake && cmake --build build-win
    cmake -S . -B build-win64 --toolchain cmake/x86_64-w64-mingw32.cmake && cmake --build build-win64
}

check_programs() {
    check_imports build-win/tilegrid.exe pei-i386
    check_imports build-win64/tilegrid.exe pei-x86-64
    check_imports build-win/tilegrid-import.exe pei-i386
    check_imports build-win64/tilegrid-import.exe pei-x86-64
}

# Where 32-bit Wine cannot run, the 32-bit tests are reported as not run,
# loudly, and the 64-bit build's tests still decide the stage.
can_run_32bit=yes
enable_32bit_programs() {
    can_run_32bit_wine && return 0
    can_run_32bit=no
    echo "NOT RUN: the 32-bit tests; this machine cannot execute 32-bit Linux programs"
}

# One Wine server and its services for the whole stage, kept away from this
# script's output so that no test waits on a pipe that they hold open.
start_wine() {
    mkdir -p "$WINEPREFIX"
    /usr/lib/wine/wineserver64 -p </dev/null >/dev/null 2>&1
    /usr/lib/wine/wine64 wineboot -i </dev/null >/dev/null 2>&1
}
trap stop_wine EXIT

run_suites() {
    build/tests/tilegrid_program_tests
    build/tests/windows/tilegrid_windows_tests
    build/tests/importer/tilegrid_importer_tests
}

test_64bit() {
    TILEGRID_WINDOWS_BUILD=$PWD/build-win64 TILEGRID_LAUNCHER=/usr/lib/wine/wine64 run_suites
}

# Both suites, each split into two shards that run side by side.
test_32bit() {
    local shard pids=() logs=() failed=0
    for shard in 0 1; do
        logs+=("$(mktemp)")
        (
            export TILEGRID_WINDOWS_BUILD=$PWD/build-win TILEGRID_LAUNCHER=/usr/lib/wine/wine
            export GTEST_TOTAL_SHARDS=2 GTEST_SHARD_INDEX=$shard
            run_suites
        ) </dev/null >"${logs[shard]}" 2>&1 &
        pids+=($!)
    done
    for shard in 0 1; do
        wait "${pids[shard]}" || failed=1
        echo "shard $shard:"
        cat "${logs[shard]}"
    done
    return "$failed"
}

step "install packages" install_stage_packages
step "builds" build_all
step "programs" check_programs
step "32-bit Linux programs" enable_32bit_programs
step "Wine" start_wine
step "tests, 64-bit build under wine64" test_64bit
if [ "$can_run_32bit" = yes ]; then step "tests, 32-bit build under wine" test_32bit; fi

#!/usr/bin/env bash
# Cross stage: builds the Linux program for six other processors with
# Debian's cross compilers and runs each build under QEMU's user-mode
# emulation: the process tests (the number test among them), the fault rows
# that need no tracer, and the differential check,
# which must find the same scene bytes, console output and status as the
# native program's on every one of a few hundred random crystal files. The
# number check is cross built too and runs there on a sample: the target's
# own formatting and reading against its C library's printf and strtof.
#
# The emulators are named outright rather than left to binfmt_misc, which a
# machine may lack: a kernel without 32-bit support runs no i386 program
# itself.
set -euo pipefail
cd "$(dirname "$0")/.."
# $build, the native build folder, holds the test programs that start the
# cross-built ones.
source .ci/lib.sh
files=${TILEGRID_CROSS_FILES:-300}
seed=${TILEGRID_CROSS_SEED:-1}

# Each target: its GNU triple (its toolchain file and compiler) and its
# emulator.
targets=(
    "aarch64-linux-gnu qemu-aarch64-static"
    "arm-linux-gnueabihf qemu-arm-static"
    "i686-linux-gnu qemu-i386-static"
    "s390x-linux-gnu qemu-s390x-static"
    "powerpc64le-linux-gnu qemu-ppc64le-static"
    "riscv64-linux-gnu qemu-riscv64-static"
)
jobs=$(nproc)
results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT

install_stage_packages() {
    local target compilers=()
    for target in "${targets[@]}"; do compilers+=("g++-${target%% *}"); done
    install_packages cmake make g++ libgtest-dev googletest binutils qemu-user-static "${compilers[@]}"
}

# Only what this stage runs: the cross builds do not build the tests, so the
# native test programs start the cross-built program.
build_native() {
    cmake -S . -B "$build"
    cmake --build "$build" -j "$jobs" --target tilegrid_program_tests tilegrid_fault_tests tilegrid_cross_check
}

# Each program must come out static: one with a program interpreter would
# need the target's loader and libraries under the emulator.
build_cross() {
    local target triple log
    for target in "${targets[@]}"; do
        triple=${target%% *} log=$results/$triple.build.log
        if ! { cmake -S . -B "build-cross/$triple" --toolchain "cmake/$triple.cmake" &&
            cmake --build "build-cross/$triple" -j "$jobs" --target tilegrid tilegrid_number_check; } >"$log" 2>&1; then
            cat "$log"
            return 1
        fi
        if readelf -l "build-cross/$triple/tilegrid" | grep -q INTERP; then
            echo "build-cross/$triple/tilegrid is not statically linked"
            return 1
        fi
        echo "$triple: $(readelf -h "build-cross/$triple/tilegrid" | sed -n 's/^ *Machine: *//p'), static"
    done
}

# "passed failed skipped" from a Google Test log; a run that ended without
# its summary counts as one failure.
gtestCounts() {
    local passed failed skipped
    passed=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\..*/\1/p' "$1")
    failed=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) tests\?, listed below:/\1/p' "$1")
    skipped=$(sed -n 's/^\[  SKIPPED \] \([0-9]*\) tests\?, listed below:/\1/p' "$1")
    if [ -z "$passed" ] && [ -z "$failed" ]; then failed=1; fi
    echo "${passed:-0} ${failed:-0} ${skipped:-0}"
}

# Everything for one target, into its own log and result line: "triple
# tests-passed tests-failed tests-skipped files-identical files-different".
check_target() {
    local triple=$1 emulator=$2 log=$results/$1.log
    local passed=0 failed=0 skipped=0 p f s counts identical=0 different=$files
    # Until this target is done, it counts as failed.
    echo "$triple 0 1 0 0 $files" >"$results/$triple.result"
    export TILEGRID_PROGRAM=$PWD/build-cross/$triple/tilegrid
    # The program is static (build_cross checks it), so it runs without -L,
    # which would also map the program's own walk of a scene's path from /
    # into the target's library folder, where no scratch folder is. The
    # number check may be linked to the target's shared libraries, and
    # takes them from there.
    export TILEGRID_LAUNCHER="$emulator"
    {
        "$build/tests/tilegrid_program_tests" >"$log.program" 2>&1 || true
        # The fault rows that need no tracer: file-size limits and consoles.
        "$build/tests/tilegrid_fault_tests" >"$log.faults" 2>&1 || true
        for suite in program faults; do
            cat "$log.$suite"
            read -r p f s < <(gtestCounts "$log.$suite")
            passed=$((passed + p)) failed=$((failed + f)) skipped=$((skipped + s))
        done
        # The number check on a sample counts as one more test; it takes a
        # few seconds.
        if timeout 300 "$emulator" -L "/usr/$triple" "build-cross/$triple/check/tilegrid_number_check" \
            --stride 65521 --read-stride 1048573 --threads 1; then
            passed=$((passed + 1))
        else
            failed=$((failed + 1))
        fi
        "$build/tests/cross/tilegrid_cross_check" --files "$files" --seed "$seed" --name "$triple" || true
    } >"$log" 2>&1
    counts=$(sed -n "s/^$triple: $files files, \([0-9]*\) identical, \([0-9]*\) different.*/\1 \2/p" "$log")
    if [ -n "$counts" ]; then read -r identical different <<<"$counts"; fi
    echo "$triple $passed $failed $skipped $identical $different" >"$results/$triple.result"
}

check_targets() {
    local target running=0
    for target in "${targets[@]}"; do
        if [ "$running" -ge "$jobs" ]; then wait -n || true; running=$((running - 1)); fi
        check_target $target </dev/null &
        running=$((running + 1))
    done
    wait
    for target in "${targets[@]}"; do
        echo "=== ${target%% *}"
        # Each test's own start and end lines say nothing that the
        # summaries do not.
        grep -v '^\[ \(RUN\|      OK\) ' "$results/${target%% *}.log" || true
    done
}

# The check must be able to fail: the native program, with one byte of each
# scene changed after it is written, has to be caught. The launcher, quotes
# and all, also shows that one reaches the program as the shell would split
# it.
check_the_check() {
    local log=$results/tampered.log status=0
    local tamper='"$@"; status=$?; [ ! -f crystal.pov ] || sed -i "\$s/}/]/" crystal.pov; exit $status'
    TILEGRID_LAUNCHER="sh -c '$tamper' tamper" \
        "$build/tests/cross/tilegrid_cross_check" --files 20 --seed "$seed" --name tampered >"$log" 2>&1 || status=$?
    tail -n 1 "$log"
    if [ "$status" -ne 1 ] || ! grep -q '^tampered: 20 files, [0-9]* identical, [1-9][0-9]* different' "$log"; then
        echo "the differential check missed a changed byte (status $status):"
        cat "$log"
        return 1
    fi
}

summarize() {
    local triple passed failed skipped identical different bad=0
    printf '%-22s %7s %7s %8s %10s %10s\n' target passed failed skipped identical different
    for target in "${targets[@]}"; do
        read -r triple passed failed skipped identical different <"$results/${target%% *}.result"
        printf '%-22s %7s %7s %8s %10s %10s\n' "$triple" "$passed" "$failed" "$skipped" "$identical" "$different"
        if [ "$failed" -ne 0 ] || [ "$different" -ne 0 ] || [ "$identical" -ne "$files" ]; then bad=1; fi
    done
    if [ "$bad" -ne 0 ]; then
        echo "a cross build fails the tests or differs from the native program"
        return 1
    fi
}

step "install packages" install_stage_packages
step "native build" build_native
step "cross builds" build_cross
step "the check can fail" check_the_check
step "tests and differential check under emulation" check_targets
summarize

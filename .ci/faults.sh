#!/usr/bin/env bash
# Fault stage: installs strace and runs the fault harness, the tests
# labelled "faults" (tests/fault_test.cpp): one conversion run again and
# again with one system call failed, stopped by a signal at each of its
# calls in turn, under file-size limits, with a console that takes nothing,
# written in place, with the crystal file named like its scene, and as two
# runs at once, each outcome judged by the promise that the scene file is
# the whole new scene or the file that was there before. Here every row
# must run: a fault test that reports itself skipped fails the stage. Run
# as root, the old scene belongs to another user, so that keeping its owner
# shows.
set -euo pipefail
cd "$(dirname "$0")/.."
# The Linux build folder; TILEGRID_BUILD_DIR names another one.
build=${TILEGRID_BUILD_DIR:-build}

export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends cmake make g++ libgtest-dev googletest strace </dev/null

cmake -S . -B "$build"
cmake --build "$build" --target tilegrid tilegrid_fault_tests

log=$(mktemp)
trap 'rm -f "$log"' EXIT
started=$SECONDS
ctest --test-dir "$build" -L faults --no-tests=error --output-on-failure -j "$(nproc)" | tee "$log"
echo "fault tests took $((SECONDS - started)) s"
if grep -q '(Skipped)' "$log"; then
    echo "fault tests were skipped although strace is installed" >&2
    exit 1
fi

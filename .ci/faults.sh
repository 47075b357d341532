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
source .ci/lib.sh

install_packages cmake make g++ libgtest-dev googletest strace acl
cmake -S . -B "$build"
cmake --build "$build" --target tilegrid tilegrid_fault_tests
step "fault tests" run_label faults strace

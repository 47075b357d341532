#!/usr/bin/env bash
# Render stage: installs POV-Ray and runs the render tests, which convert
# crystals with the program, render the scenes and check the pictures. Here
# they must run: a render test that reports itself skipped fails the stage.
set -euo pipefail
cd "$(dirname "$0")/.."
source .ci/lib.sh

# colors.inc, which every scene includes, comes with povray-includes, which
# povray only recommends.
install_packages cmake make g++ libgtest-dev googletest povray povray-includes

povray=$(command -v povray) || { echo "povray is not on PATH after installing it" >&2; exit 1; }
# Naming povray here also covers a build that was configured without it.
cmake -S . -B "$build" -DTILEGRID_POVRAY_EXECUTABLE="$povray"
cmake --build "$build"
step "render tests" run_label render povray

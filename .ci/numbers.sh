#!/usr/bin/env bash
# Number stage: the number code against the C library on every core
# (tilegrid_number_check): formatFloat against printf's %g for every one of
# the 4,278,190,080 finite floats, and the crystal reader, its numbers handed
# over whole and byte by byte, against strtof for the texts of every 4096th
# float and random texts of every shape. About eight minutes on two cores.
#
# TILEGRID_NUMBER_STRIDE=N writes every Nth float bit pattern instead, with
# the ends of every binade; any N below 2^23 reaches every exponent of both
# signs.
set -euo pipefail
cd "$(dirname "$0")/.."
source .ci/lib.sh
stride=${TILEGRID_NUMBER_STRIDE:-1}

install_packages cmake make g++

build_check() {
    cmake -S . -B "$build"
    cmake --build "$build" -j "$(nproc)" --target tilegrid_number_check
}

step "build" build_check
step "check" "$build/check/tilegrid_number_check" --stride "$stride" --threads "$(nproc)"

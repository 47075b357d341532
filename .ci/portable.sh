#!/usr/bin/env bash
# Portable stage: builds the variant that other POSIX systems (macOS, the
# BSDs) get, in which output files are written with POSIX.1-2008 calls alone
# and existing ones in place, forced here on Linux, and runs the unit,
# process and fault tests against it. The tests that need a file replaced
# whole say that they are skipped, and why.
set -euo pipefail
cd "$(dirname "$0")/.."
source .ci/lib.sh
build=build-portable

install_packages cmake make g++ binutils libgtest-dev googletest strace acl attr

cmake -S . -B "$build" -DTILEGRID_TESTS=ON -DTILEGRID_BENCH=OFF -DTILEGRID_PORTABLE_FILES=ON
cmake --build "$build" --target tilegrid tilegrid_unit_tests tilegrid_program_tests tilegrid_fault_tests

# The variant's platform layer calls the C library only for what POSIX.1-2008
# and C give (C++ names and the library's internal ones, which begin with
# an underscore, aside). A call added to it must be added here, knowingly.
objects=$(find "$build/CMakeFiles/tilegrid_core.dir/platform" -name '*posix*.cpp.o' -o -name 'output_file*.cpp.o')
posix_calls='close faccessat fcntl fstat fstatat ftruncate geteuid nanosleep open openat read readlinkat renameat signal stat unlinkat write memcpy memmove memset memcmp strlen'
unknown=$(nm -u --format=just-symbols $objects | grep -v '^_' | sort -u | grep -vxF -f <(tr ' ' '\n' <<<"$posix_calls") || true)
if [ -n "$unknown" ]; then
    echo "the portable variant calls what POSIX.1-2008 does not name here:" $unknown >&2
    exit 1
fi

"$build/tests/tilegrid_unit_tests"
"$build/tests/tilegrid_program_tests"
"$build/tests/tilegrid_fault_tests"

#!/usr/bin/env bash
# Minimum-versions stage: configures and builds the programs (not the tests)
# with the oldest CMake and GCC that the README declares, CMake 3.18 and
# GCC 11, with GoogleTest hidden, and runs tilegrid on the example. Checks
# that the test command then fails instead of finding no test, that a
# standard library without floating-point <charconv> (libc++ 14) stops the
# configure step with the message that names the compilers, and that a
# build without gemmi leaves the importer out and says so.
#
# CMake 3.18 is Debian 11's (bullseye), unpacked from its packages into a
# scratch folder; nothing of it is installed on the machine.
set -euo pipefail
cd "$(dirname "$0")/.."

source .ci/lib.sh
install_packages cmake make g++-11 clang libc++-14-dev libc++abi-14-dev gemmi-dev tao-pegtl-dev libstb-dev

fail() { echo "minimum check failed: $*" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# bullseye from the mirror that this machine's own bookworm packages come
# from, through a private apt configuration.
mirror=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' 'Created-By: Packages' |
    awk '$2 == "bookworm" && $3 == "main" {print $1; exit}')
[ -n "$mirror" ] || fail "no bookworm main archive in this machine's apt sources"
mkdir -p "$scratch/apt/lists/partial" "$scratch/apt/archives/partial"
echo "deb $mirror bullseye main" >"$scratch/apt/sources.list"
apt_options=(-o "Dir::Etc::sourcelist=$scratch/apt/sources.list" -o Dir::Etc::sourceparts=-
    -o "Dir::State::lists=$scratch/apt/lists" -o "Dir::Cache::archives=$scratch/apt/archives"
    -o Dir::State::status=/dev/null -o APT::Sandbox::User=root)
apt-get "${apt_options[@]}" update -q
# libjsoncpp24 is the one library of bullseye's CMake that bookworm lacks.
(cd "$scratch" && apt-get "${apt_options[@]}" download cmake cmake-data libjsoncpp24)
for deb in "$scratch"/*.deb; do dpkg-deb -x "$deb" "$scratch/cmake"; done
multiarch=$(gcc -print-multiarch)
old_cmake() { LD_LIBRARY_PATH="$scratch/cmake/usr/lib/$multiarch" "$scratch/cmake/usr/bin/$1" "${@:2}"; }
old_cmake cmake --version | head -n 1 | tee "$scratch/version"
grep -q '^cmake version 3\.18\.' "$scratch/version" || fail "bullseye's CMake is not 3.18"

build="$scratch/build"
old_cmake cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=g++-11 -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON | tee "$scratch/configure.log"
grep -q '^-- Tests off: GoogleTest not found' "$scratch/configure.log" || fail "configure did not say that the tests are off"
grep -q 'CXX compiler identification is GNU 11\.' "$scratch/configure.log" || fail "the build did not use GCC 11"
old_cmake cmake --build "$build" --target tilegrid tilegrid-import -j 2

work="$scratch/work"
mkdir "$work"
cp examples/silicide.cry "$work/"
(cd "$work" && "$build/tilegrid" silicide.cry 3 2 >output.txt </dev/null) || fail "the program failed on the example"
printf 'Done!! POVRay file is silicide.pov\r\n' | cmp -s - "$work/output.txt" || fail "unexpected output"
echo "CMake 3.18 and GCC 11 built the program; it converted the example"

# The README's test command on a build without tests must fail.
if old_cmake cmake -E chdir "$build" ctest --output-on-failure --no-tests=error; then
    fail "ctest passed on a build without tests"
fi
echo "the test command fails where no test was built, as it must"

if cmake -S . -B "$scratch/build-libc++" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS=-stdlib=libc++ \
    >"$scratch/libc++.log" 2>&1; then
    fail "configure accepted libc++ 14, which lacks floating-point from_chars"
fi
grep -q 'lacks floating-point' "$scratch/libc++.log" || { cat "$scratch/libc++.log"; fail "no clear message for libc++ 14"; }
grep -A4 'CMake Error' "$scratch/libc++.log"
echo "libc++ 14 stops the configure step with the message that names the compilers"

# Without gemmi's headers (hidden from every search) the converter still
# builds, and the configure step says in one line what is left out and
# which packages bring it.
cmake -S . -B "$scratch/build-no-gemmi" -DCMAKE_IGNORE_PATH=/usr/include -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
    >"$scratch/no-gemmi.log" 2>&1 || { cat "$scratch/no-gemmi.log"; fail "configure failed without gemmi"; }
grep -x -- '-- tilegrid-import left out: .* (Debian: gemmi-dev tao-pegtl-dev libstb-dev)' "$scratch/no-gemmi.log" ||
    fail "configure did not say that tilegrid-import is left out without gemmi"
cmake --build "$scratch/build-no-gemmi" --target tilegrid -j 2 >/dev/null || fail "tilegrid did not build without gemmi"
echo "without gemmi, tilegrid builds and tilegrid-import is left out with its reason"

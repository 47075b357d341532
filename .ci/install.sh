#!/usr/bin/env bash
# Install stage: installs the programs into a scratch prefix as a user would,
# then checks that the installed files are all there, that the installed
# programs convert the examples, and that their manual pages render cleanly.
set -euo pipefail
cd "$(dirname "$0")/.."
source .ci/lib.sh
root=$(pwd)

install_packages cmake make g++ libgtest-dev googletest groff-base man-db gemmi-dev tao-pegtl-dev libstb-dev

# Configure again even when the build exists, so that the install rules see
# every file that is there now.
cmake -S . -B "$build"
cmake --build "$build"

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix"

fail() { echo "install check failed: $*" >&2; exit 1; }

program="$prefix/bin/tilegrid"
page="$prefix/share/man/man1/tilegrid.1"
[ -x "$program" ] || fail "bin/tilegrid is missing or not executable"
[ -f "$page" ] || fail "share/man/man1/tilegrid.1 is missing"

# The installed program, on the example, in a folder of its own.
work="$prefix/run"
mkdir "$work"
cp "$root/examples/silicide.cry" "$work/"
status=0
(cd "$work" && "$program" silicide.cry 3 2 >output.txt </dev/null) || status=$?
[ "$status" -eq 0 ] || fail "the installed program ended with status $status"
printf 'Done!! POVRay file is silicide.pov\r\n' >"$work/expected.txt"
cmp -s "$work/output.txt" "$work/expected.txt" ||
    fail "unexpected output: $(od -c "$work/output.txt" | head -5)"
head -n 1 "$work/silicide.pov" | grep -q '^#include "colors.inc"' ||
    fail "silicide.pov does not begin with the include line"
# Six copies of the cell, each opened by one line.
copies=$(grep -c '^object {unitcell' "$work/silicide.pov")
[ "$copies" -eq 6 ] || fail "silicide.pov holds $copies copies instead of 6"

# The page, rendered both directly and through man, without one warning; and
# man finds it under the prefix by name.
warnings=$(groff -mdoc -Tutf8 -ww "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "groff warns about the manual page: $warnings"
warnings=$(man --warnings -l "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man warns about the manual page: $warnings"
found=$(MANPATH="$prefix/share/man" man -w tilegrid)
[ "$found" = "$page" ] || fail "man -w tilegrid found '$found'"

# The importer beside it: from the installed example CIF to a crystal file
# that the installed converter takes, and its page as clean as the other.
importer="$prefix/bin/tilegrid-import"
importer_page="$prefix/share/man/man1/tilegrid-import.1"
[ -x "$importer" ] || fail "bin/tilegrid-import is missing or not executable"
[ -f "$importer_page" ] || fail "share/man/man1/tilegrid-import.1 is missing"
cp "$prefix/share/doc/tilegrid/si.cif" "$work/"
(cd "$work" && "$importer" si.cif --surface 1 1 1 >/dev/null && "$program" si.cry 4 4 >/dev/null) ||
    fail "the installed importer and converter failed on si.cif"
warnings=$(groff -mdoc -Tutf8 -ww "$importer_page" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "groff warns about the importer's manual page: $warnings"
warnings=$(man --warnings -l "$importer_page" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man warns about the importer's manual page: $warnings"
found=$(MANPATH="$prefix/share/man" man -w tilegrid-import)
[ "$found" = "$importer_page" ] || fail "man -w tilegrid-import found '$found'"

echo "installed under a scratch prefix: bin/tilegrid, bin/tilegrid-import and their manual pages work"

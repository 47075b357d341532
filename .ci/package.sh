#!/usr/bin/env bash
# Package stage: makes the packages with the README's commands, checks the
# .deb with lintian, installs it with apt-get, follows the manual page's
# example with the installed program and removes the package again; unpacks
# the Windows .zip and runs its program under Wine on the example; installs,
# upgrades and uninstalls the Windows Installer package under Wine. Then it
# builds the program, the Windows program and the packages a second time,
# from a clone of the same commit in another folder, with another time zone
# and umask, and checks that every file has the same SHA-256 sum.
#
# The second build is of the last commit, so the comparison holds for a
# working tree without uncommitted changes.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

export DEBIAN_FRONTEND=noninteractive
export WINEDEBUG=-all
export WINEPREFIX=${WINEPREFIX:-$HOME/.wine}

source .ci/lib.sh
source .ci/wine.sh
source .ci/msi.sh
fail() { echo "package check failed: $*" >&2; exit 1; }

install_stage_packages() {
    # wine32 runs the 32-bit program; it is an i386 package.
    dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
    install_packages cmake make g++ git dpkg-dev gzip mandoc lintian man-db unzip g++-mingw-w64-i686 \
        binutils-mingw-w64-x86-64 gemmi-dev tao-pegtl-dev libstb-dev wine wine64 wine32:i386 qemu-user-static \
        wixl msitools faketime
}

scratch=$(mktemp -d)
trap 'stop_wine; rm -rf "$scratch"' EXIT

# Everything that is compared, built in the source folder $1: the program as
# the README builds it, the Linux packages and the Windows package. The
# builds use two jobs, as the machine has two cores.
build_all() (
    cd "$1"
    cmake -S . -B build-program
    cmake --build build-program --target tilegrid tilegrid-import -j 2
    cmake -S . -B build-pkg -DTILEGRID_STATIC=OFF -DTILEGRID_TESTS=OFF
    cmake --build build-pkg --target package -j 2
    cmake -S . -B build-pkg-win -DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake -DTILEGRID_TESTS=OFF
    cmake --build build-pkg-win --target package -j 2
    cmake --build build-pkg-win --target msi -j 2
)

# The files of a build in $1, by name, with their SHA-256 sums and sizes.
compared_files="build-program/tilegrid build-pkg/tilegrid build-pkg-win/tilegrid.exe
build-program/tilegrid-import build-pkg/tilegrid-import build-pkg-win/tilegrid-import.exe
build-pkg/tilegrid_1.0_amd64.deb build-pkg/tilegrid-1.0-Linux-x86_64.tar.gz
build-pkg-win/tilegrid-1.0-win32.zip build-pkg-win/tilegrid-1.0-win32.msi"
sums() (
    cd "$1"
    for file in $compared_files; do
        [ -f "$file" ] || fail "$1/$file was not made"
        printf '%s  %8d  %s\n' "$(sha256sum <"$file" | cut -d' ' -f1)" "$(stat -c %s "$file")" "$file"
    done
)

first_build() {
    build_all "$root"
    sums "$root" | tee "$scratch/first.sums"
}

check_deb() {
    local deb=build-pkg/tilegrid_1.0_amd64.deb
    dpkg-deb --info "$deb"
    dpkg-deb --contents "$deb"
    # Info tags are shown; an error or a warning fails the stage.
    lintian --display-level '>=info' --fail-on error,warning "$deb"
    echo "lintian: no error, no warning"
}

# The installed program converts the installed example, as the manual
# page's example does, in a folder of its own, and prints the version that
# the package carries; the package's README is the user README.
check_installed() {
    local deb="$root/build-pkg/tilegrid_1.0_amd64.deb"
    apt-get install -y -q -o DPkg::Lock::Timeout=600 "$deb" </dev/null
    local work="$scratch/installed"
    mkdir "$work"
    cp /usr/share/doc/tilegrid/silicide.cry "$work/"
    man -w tilegrid | grep -qx /usr/share/man/man1/tilegrid.1.gz || fail "man does not find tilegrid.1.gz"
    cmp -s /usr/share/doc/tilegrid/README.md "$root/README.md" || fail "the .deb's README is not README.md"
    (cd "$work" && tilegrid silicide.cry 3 2 >output.txt </dev/null) || fail "the installed program failed"
    check_conversion "$work"
    man -w tilegrid-import | grep -qx /usr/share/man/man1/tilegrid-import.1.gz ||
        fail "man does not find tilegrid-import.1.gz"
    cp /usr/share/doc/tilegrid/si.cif "$work/"
    (cd "$work" && tilegrid-import si.cif --surface 1 1 1 >/dev/null </dev/null && tilegrid si.cry 4 4 >/dev/null) ||
        fail "the installed importer and converter failed on si.cif"
    grep -q 'Files: usr/bin/tilegrid-import' /usr/share/doc/tilegrid/copyright &&
        grep -q '^License: MPL-2.0' /usr/share/doc/tilegrid/copyright ||
        fail "the copyright file does not name the importer's libraries and licences"
    (cd "$work" && tilegrid --version >version.txt </dev/null && tilegrid --help >help.txt </dev/null) ||
        fail "tilegrid --version or --help did not end with status 0"
    check_version_and_help "$work" "$(dpkg-deb -f "$deb" Version)"
    apt-get remove -y -q -o DPkg::Lock::Timeout=600 tilegrid </dev/null
    [ ! -e /usr/bin/tilegrid ] || fail "/usr/bin/tilegrid is still there after removal"
    [ ! -e /usr/bin/tilegrid-import ] || fail "/usr/bin/tilegrid-import is still there after removal"
    [ ! -e /usr/share/doc/tilegrid ] || fail "/usr/share/doc/tilegrid is still there after removal"
    local status
    status=$(dpkg-query -W -f '${db:Status-Status}' tilegrid 2>/dev/null || true)
    case $status in
        installed | config-files) fail "dpkg still lists tilegrid as $status" ;;
    esac
    echo "installed, ran on the example and removed cleanly"
}

# The console line and the six copies of the cell in the scene of the
# example converted in folder $1.
check_conversion() {
    printf 'Done!! POVRay file is silicide.pov\r\n' >"$1/expected.txt"
    cmp -s "$1/output.txt" "$1/expected.txt" || fail "unexpected output: $(od -c "$1/output.txt" | head -5)"
    local copies
    copies=$(grep -c '^object {unitcell' "$1/silicide.pov")
    [ "$copies" -eq 6 ] || fail "silicide.pov holds $copies copies instead of 6"
}

# The version and help printed into version.txt and help.txt in folder $1
# by a program whose package carries version $2.
check_version_and_help() {
    printf 'tilegrid %s\r\n' "$2" | cmp -s - "$1/version.txt" ||
        fail "the program's version is not the package's $2: $(od -c "$1/version.txt" | head -3)"
    head -n 1 "$1/help.txt" | grep -qx 'tilegrid <crystal file> \[<Number x repeat> <Number y repeat>\]'$'\r' ||
        fail "the help does not begin with the usage line"
    echo "the program prints version $2 and its help"
}

# Every line of file $1 ends with CR LF, the last one included: every LF
# follows a CR, no CR stands elsewhere, and the file ends with LF.
crlf_only() {
    local lf cr crlf
    lf=$(tr -cd '\n' <"$1" | wc -c)
    cr=$(tr -cd '\r' <"$1" | wc -c)
    crlf=$(grep -c $'\r$' "$1")
    [ "$lf" -gt 0 ] && [ "$cr" -eq "$lf" ] && [ "$crlf" -eq "$lf" ] &&
        [ "$(tail -c 1 "$1" | od -An -tx1 | tr -d ' ')" = 0a ]
}

check_tgz() {
    local listed expected
    listed=$(tar -tzvf build-pkg/tilegrid-1.0-Linux-x86_64.tar.gz)
    echo "$listed"
    expected="bin/tilegrid
bin/tilegrid-import
share/doc/tilegrid/LICENSE
share/doc/tilegrid/README.md
share/doc/tilegrid/THIRD-PARTY-LICENCES
share/doc/tilegrid/quartz.cif
share/doc/tilegrid/si.cif
share/doc/tilegrid/silicide.cry
share/man/man1/tilegrid-import.1
share/man/man1/tilegrid.1"
    [ "$(awk '!/^d/ {sub(/^[^\/]*\//, "", $6); print $6}' <<<"$listed" | sort)" = "$expected" ] ||
        fail "the .tar.gz does not hold exactly: $expected"
    tar -xzOf build-pkg/tilegrid-1.0-Linux-x86_64.tar.gz --wildcards '*/share/doc/tilegrid/README.md' |
        cmp -s - README.md || fail "the .tar.gz's README is not README.md"
}

check_zip() {
    local unpacked="$scratch/zip" exe
    mkdir "$unpacked"
    unzip -q build-pkg-win/tilegrid-1.0-win32.zip -d "$unpacked"
    unzip -Z -l build-pkg-win/tilegrid-1.0-win32.zip
    local listed
    listed=$(cd "$unpacked/tilegrid-1.0-win32" && find . -type f | sort | tr '\n' ' ')
    [ "$listed" = "./LICENSE.txt ./README.txt ./THIRD-PARTY-LICENCES.txt ./quartz.cif ./si.cif ./silicide.cry ./tilegrid-import.exe ./tilegrid-import.html ./tilegrid.exe ./tilegrid.html " ] ||
        fail "the .zip does not hold exactly the two programs, their manuals, README.txt, the licences and the examples: $listed"
    local folder="$unpacked/tilegrid-1.0-win32" version=1.0
    # The Windows documents: a README written for Windows and the licence,
    # both with CR LF line ends, and the manual with the Windows examples.
    crlf_only "$folder/README.txt" || fail "README.txt does not end every line with CR LF"
    crlf_only "$folder/LICENSE.txt" || fail "LICENSE.txt does not end every line with CR LF"
    crlf_only "$folder/THIRD-PARTY-LICENCES.txt" || fail "THIRD-PARTY-LICENCES.txt does not end every line with CR LF"
    tr -d '\r' <"$folder/THIRD-PARTY-LICENCES.txt" | cmp -s - packaging/third-party-licences.txt ||
        fail "THIRD-PARTY-LICENCES.txt is not packaging/third-party-licences.txt"
    sed -e "s/@PROJECT_VERSION@/$version/g" -e "s/@TILEGRID_WINDOWS_FOLDER@/tilegrid-$version-win32/g" \
        packaging/windows/README.txt.in | cmp -s - <(tr -d '\r' <"$folder/README.txt") ||
        fail "README.txt is not the Windows README"
    tr -d '\r' <"$folder/LICENSE.txt" | cmp -s - LICENSE || fail "LICENSE.txt is not the licence"
    grep -q 'tilegrid.exe silicide.cry 3 2' "$folder/tilegrid.html" && grep -q 'POV-Ray for Windows' "$folder/tilegrid.html" ||
        fail "tilegrid.html lacks the Windows examples"
    echo "README.txt and LICENSE.txt: CR LF; the manual holds the Windows examples"
    exe="$folder/tilegrid.exe"
    check_imports "$exe" pei-i386 || fail "tilegrid.exe is not the 32-bit program that needs only Windows' DLLs"
    x86_64-w64-mingw32-objdump --syms "$exe" | grep -q 'no symbols' || fail "tilegrid.exe is not stripped"
    grep -q '<title>TILEGRID(1)</title>' "$unpacked/tilegrid-1.0-win32/tilegrid.html" ||
        fail "tilegrid.html is not the manual"
    grep -q '<title>TILEGRID-IMPORT(1)</title>' "$folder/tilegrid-import.html" ||
        fail "tilegrid-import.html is not the importer's manual"
    check_imports "$folder/tilegrid-import.exe" pei-i386 ||
        fail "tilegrid-import.exe is not the 32-bit program that needs only Windows' DLLs"
    x86_64-w64-mingw32-objdump --syms "$folder/tilegrid-import.exe" | grep -q 'no symbols' ||
        fail "tilegrid-import.exe is not stripped"
    echo "tilegrid.exe and tilegrid-import.exe: stripped"

    can_run_32bit_wine || fail "this machine cannot run 32-bit Wine"
    mkdir -p "$WINEPREFIX"
    /usr/lib/wine/wine64 wineboot -i </dev/null >/dev/null 2>&1
    (cd "$unpacked/tilegrid-1.0-win32" && /usr/lib/wine/wine tilegrid.exe silicide.cry 3 2 >output.txt </dev/null) ||
        fail "tilegrid.exe failed under Wine"
    check_conversion "$unpacked/tilegrid-1.0-win32"
    echo "tilegrid.exe converted the example under Wine"
    (cd "$folder" && /usr/lib/wine/wine tilegrid-import.exe si.cif --surface 1 1 1 >/dev/null </dev/null) ||
        fail "tilegrid-import.exe failed under Wine"
    (cd "$folder" && "$root/build-program/tilegrid-import" si.cif --surface 1 1 1 -o linux.cry >/dev/null) ||
        fail "the Linux importer failed"
    cmp -s "$folder/si.cry" "$folder/linux.cry" || fail "tilegrid-import.exe's crystal file is not the Linux importer's"
    rm "$folder/si.cry" "$folder/linux.cry"
    echo "tilegrid-import.exe made the Linux importer's crystal file from si.cif under Wine"
    (cd "$folder" && /usr/lib/wine/wine tilegrid.exe --version >version.txt </dev/null &&
        /usr/lib/wine/wine tilegrid.exe '/?' >help.txt </dev/null) || fail "tilegrid.exe --version or /? did not end with status 0"
    check_version_and_help "$folder" "$version"
}

# The installer: installed, installed again, upgraded by a package of the
# next version (built from a clone of the commit with its version raised)
# and uninstalled, in a Wine prefix of its own; then a package without the
# program must fail the same checks.
check_installer() {
    local version=1.0 newer
    newer="${version%.*}.$((${version##*.} + 1))"
    git clone -q --no-hardlinks "$root" "$scratch/newer"
    (
        cd "$scratch/newer"
        sed -i "s/^  VERSION $version\$/  VERSION $newer/" CMakeLists.txt
        grep -qx "  VERSION $newer" CMakeLists.txt || fail "cannot raise the version in CMakeLists.txt"
        cmake -S . -B build -DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake -DTILEGRID_TESTS=OFF >/dev/null
        cmake --build build --target msi package -j 2 >/dev/null
    )
    # The files that each package must install: its zip's.
    unzip -q build-pkg-win/tilegrid-$version-win32.zip -d "$scratch/files"
    unzip -q "$scratch/newer/build/tilegrid-$newer-win32.zip" -d "$scratch/files"
    can_run_32bit_wine || fail "this machine cannot run 32-bit Wine"
    check_msi "$root/build-pkg-win/tilegrid-$version-win32.msi" "$version" \
        "$scratch/newer/build/tilegrid-$newer-win32.msi" "$newer" "$scratch/msi-prefix" "$root/build-program/tilegrid" \
        "$scratch/files/tilegrid-$version-win32" "$scratch/files/tilegrid-$newer-win32"
    check_msi_refuses_broken "$root/build-pkg-win/tilegrid-$version-win32.msi" "$version" \
        "$root/build-program/tilegrid" "$scratch/files/tilegrid-$version-win32"
    WINEPREFIX=$msi_prefix /usr/lib/wine/wineserver64 -k >/dev/null 2>&1 || true
}

# The same commit in another folder, later, in another time zone and with
# another umask; SOURCE_DATE_EPOCH set from the commit, as a packager would.
second_build() {
    (
        umask 077
        git clone -q --no-hardlinks "$root" "$scratch/second/tilegrid"
        cd "$scratch/second/tilegrid"
        SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
        export SOURCE_DATE_EPOCH TZ=Pacific/Kiritimati
        build_all "$PWD"
    )
    sums "$scratch/second/tilegrid" | tee "$scratch/second.sums"
    diff "$scratch/first.sums" "$scratch/second.sums" || fail "the two builds differ"
    echo "both builds are the same, file for file"
}

step "install packages" install_stage_packages
step "first build" first_build
step "lintian" check_deb
step "install, run, remove" check_installed
step ".tar.gz" check_tgz
step ".zip under Wine" check_zip
step "installer under Wine" check_installer
step "second build" second_build

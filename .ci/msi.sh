# Sourced by the package stage: checks the Windows Installer package under
# Wine, in a Wine prefix of its own, as a Windows user meets it. Needs
# fail, check_conversion and can_run_32bit_wine from the stage.

msi_wine() { WINEPREFIX=$msi_prefix /usr/lib/wine/wine64 "$@" </dev/null; }

# Runs msiexec with $@ and waits until every process it started in the
# prefix has ended: Windows Installer finishes some work (the removal of the
# version an upgrade replaces among it) in processes of its own, and a check
# run before they end can read the registry half changed.
msi_exec() {
    msi_wine msiexec "$@" /qn || return
    WINEPREFIX=$msi_prefix timeout 300 /usr/lib/wine/wineserver64 -w
}
msi_environment='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
msi_uninstall='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
msi_folder='C:\Program Files (x86)\tilegrid\'

msi_path() { msi_wine reg query "$msi_environment" /v PATH | sed -n 's/^ *PATH *REG_[A-Z_]*SZ *//p' | tr -d '\r'; }

# The DisplayVersion of every uninstall entry named tilegrid, one a line.
msi_entries() {
    msi_wine reg query "$msi_uninstall" /s /reg:32 | tr -d '\r' |
        awk '/^HKEY/ {name = ""; version = ""}
             /^ +DisplayName +REG_SZ +tilegrid$/ {name = 1}
             /^ +DisplayVersion +REG_SZ/ {version = $3}
             /^$/ {if (name) print version; name = ""}
             END {if (name) print version}'
}

# Every file and folder of ours that an installation leaves on drive C:.
msi_traces() { find "$msi_prefix/drive_c" -iname '*tilegrid*' | sort; }

# A new prefix whose system PATH also holds C:\keep, an entry of someone
# else's that must survive us.
msi_new_prefix() {
    msi_prefix=$1
    rm -rf "$msi_prefix"
    mkdir -p "$msi_prefix"
    msi_wine wineboot -i >/dev/null 2>&1
    msi_wine reg add "$msi_environment" /v PATH /t REG_EXPAND_SZ /d "$(msi_path);C:\\keep" /f >/dev/null
    msi_path_before=$(msi_path)
}

# Installs $1 ($2: its version) and checks what a user then has: the files
# of the folder $4 (the zip's, unpacked), byte for byte,
# the manual in the Start menu, one uninstall entry, the folder once on the
# PATH beside the entry that was there, and a new console in another folder
# that converts the example with the bare name tilegrid, into the scene that
# the Linux program $3 writes, and whose tilegrid is of version $2.
msi_install_and_use() {
    local msi=$1 version=$2 linux=$3 reference=$4 installed
    msi_exec /i "$(winepath -w "$msi" 2>/dev/null)" || fail "msiexec /i $msi ended with status $?"
    installed="$msi_prefix/drive_c/Program Files (x86)/tilegrid"
    diff -r "$reference" "$installed" >&2 ||
        fail "Program Files (x86)\\tilegrid does not hold exactly the zip's program and documents"
    find "$msi_prefix/drive_c" -name 'tilegrid manual.lnk' | grep -q . || fail "no Start-menu entry to the manual"
    local entries
    entries=$(msi_entries)
    [ "$entries" = "$version" ] || fail "the uninstall list holds '$entries', not one entry of $version"
    [ "$(msi_path)" = "$msi_folder;$msi_path_before" ] ||
        fail "the PATH is '$(msi_path)', not our folder before '$msi_path_before'"

    local work="$msi_prefix/drive_c/work"
    rm -rf "$work" && mkdir "$work"
    cp "$installed/silicide.cry" "$work/"
    msi_wine cmd /c 'cd /d C:\work && tilegrid silicide.cry 3 2' >"$work/output.txt" ||
        fail "tilegrid, run by its bare name from C:\\work, ended with status $?"
    check_conversion "$work"
    [ "$(msi_wine cmd /c 'tilegrid --version')" = "tilegrid $version"$'\r' ] ||
        fail "the tilegrid on the PATH is not version $version"
    [ "$(msi_wine cmd /c 'tilegrid-import --version' | tr -d '\r')" = "tilegrid-import $version" ] ||
        fail "the tilegrid-import on the PATH is not version $version"
    (cd "$work" && cp silicide.cry linux.cry && "$linux" linux.cry 3 2 >/dev/null) || fail "the Linux program failed"
    cmp -s "$work/silicide.pov" "$work/linux.pov" || fail "the installed program's scene is not the Linux program's"
}

# The package $1 of version $2 and the files $7 of its zip, and $3 of a
# higher version $4 and the files $8 of its zip, in a new prefix $5:
# install, install again (a repair), upgrade, uninstall. $6 is the Linux
# program.
check_msi() {
    local msi=$1 version=$2 newer=$3 newer_version=$4 linux=$6 files=$7 newer_files=$8
    msi_new_prefix "$5"
    echo "PATH before: $msi_path_before"
    msi_install_and_use "$msi" "$version" "$linux" "$files"
    echo "installed:"
    (cd "$msi_prefix/drive_c" && find 'Program Files (x86)/tilegrid' -type f | sort && find . -name '*.lnk' | sort)
    echo "PATH: $(msi_path)"
    local code
    code=$(msiinfo export "$msi" Property | tr -d '\r' | awk '$1 == "ProductCode" {print $2}')
    echo "uninstall entry:"
    msi_wine reg query "$msi_uninstall\\$code" /reg:32 | tr -d '\r' |
        grep -E 'DisplayName|DisplayVersion|Publisher|URLInfoAbout|Comments|NoModify|UninstallString'
    msi_install_and_use "$msi" "$version" "$linux" "$files"
    echo "installed again: one entry of $version"
    msi_install_and_use "$newer" "$newer_version" "$linux" "$newer_files"
    echo "upgraded in place: one entry of $newer_version"
    msi_exec /x "$(winepath -w "$newer" 2>/dev/null)" || fail "msiexec /x ended with status $?"
    [ -z "$(msi_traces)" ] || fail "left behind: $(msi_traces)"
    [ -z "$(msi_entries)" ] || fail "the uninstall list still holds tilegrid"
    msi_wine reg query 'HKLM\Software\tilegrid' >/dev/null 2>&1 && fail "HKLM\\Software\\tilegrid is left behind"
    [ "$(msi_path)" = "$msi_path_before" ] || fail "the PATH is '$(msi_path)' after uninstalling, not '$msi_path_before'"
    echo "uninstalled: no file, shortcut, key or PATH entry left; PATH: $(msi_path)"
}

# The checks above fail on a package whose program is missing, as a broken
# build would make it: the File row of tilegrid.exe taken out of $1. Run in
# the prefix that check_msi left, with $2 to $4 as for msi_install_and_use.
check_msi_refuses_broken() {
    local broken=$scratch/broken.msi
    cp "$1" "$broken"
    msibuild "$broken" -q "DELETE FROM \`File\` WHERE \`File\` = 'tilegrid.exe'"
    if (msi_install_and_use "$broken" "$2" "$3" "$4") 2>"$scratch/broken.txt"; then
        fail "the checks pass a package without the program"
    fi
    echo "a package without the program fails the checks: $(tail -n 1 "$scratch/broken.txt")"
}

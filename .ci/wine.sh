# Sourced by the stage scripts that run the Windows program under Wine.

# The PE format and the DLLs that the program imports.
check_imports() {
    local exe=$1 format=$2 headers dlls dll
    headers=$(x86_64-w64-mingw32-objdump -p "$exe")
    grep -q "file format $format\$" <<<"$headers" || { echo "$exe is not $format"; return 1; }
    dlls=$(awk '/DLL Name:/ {print tolower($3)}' <<<"$headers" | sort -u)
    echo "$exe: $format, imports" $dlls
    for dll in $dlls; do
        case $dll in
            kernel32.dll | msvcrt.dll) ;;
            *) echo "$exe needs $dll"; return 1 ;;
        esac
    done
}

# True when 32-bit Wine, a 32-bit Linux program, can run here: natively, or
# through qemu-i386, to which the kernel is then told to hand such programs.
can_run_32bit_wine() {
    local wine32=/usr/lib/wine/wine
    if "$wine32" --version >/dev/null 2>&1; then return 0; fi
    if [ -e /proc/sys/fs/binfmt_misc/register ] || mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc; then
        if [ ! -e /proc/sys/fs/binfmt_misc/qemu-i386 ]; then
            printf '%s' ':qemu-i386:M::\x7f\x45\x4c\x46\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:F' \
                >/proc/sys/fs/binfmt_misc/register || true
        fi
    fi
    "$wine32" --version >/dev/null 2>&1
}

# Ends the Wine server of WINEPREFIX and every program it still runs.
stop_wine() { /usr/lib/wine/wineserver64 -k >/dev/null 2>&1 || true; }

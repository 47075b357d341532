#!/usr/bin/env bash
# Fault stage: runs one representative conversion again and again with one
# input/output system call failed each time (through strace's fault
# injection), then under file-size limits and with standard output closed,
# broken or full, and judges every outcome by the promise the program keeps:
#   - "Done!!" and status 0: the scene file holds exactly the clean run's scene;
#   - a failure before the scene file is created ("Couldn't open file",
#     "Couldn't read file", "Too many atoms", status 2; "Couldn't open output
#     file!", status 3): the existing scene file is exactly as it was;
#   - "Couldn't write output file!", status 3: the scene file is a prefix of
#     the clean run's scene;
#   - a failure of the console alone changes neither the scene nor the status;
#   - always: nothing on standard error, no signal, no hang.
# A call interrupted by a signal (EINTR) must change nothing at all.
set -euo pipefail
cd "$(dirname "$0")/.."
# The Linux build folder; TILEGRID_BUILD_DIR names another one.
build=${TILEGRID_BUILD_DIR:-build}

export DEBIAN_FRONTEND=noninteractive
apt-get update -q
# prlimit (util-linux), env and timeout (coreutils) come with every Debian
# system: both packages are essential.
apt-get install -y -q --no-install-recommends cmake make g++ strace </dev/null

cmake -S . -B "$build"
cmake --build "$build" --target tilegrid
program=$(realpath "$build/tilegrid")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
started=$SECONDS

# Seconds a run may take before it counts as hung; a clean traced run takes
# well under one.
limit=10
tilegrid=("$program" cell.cry 3 2)
done_line=$'Done!! POVRay file is cell.pov\r\n'
open_failed=$'Couldn\'t open file cell.cry\r\n'
read_failed=$'Couldn\'t read file cell.cry\r\n'
too_many=$'Too many atoms (more than 5000) in file cell.cry\r\n'
create_failed=$'Couldn\'t open output file!\r\n'
write_failed=$'Couldn\'t write output file!\r\n'

die() { echo "faults: $*" >&2; exit 1; }

# The crystal: 1600 atoms of three kinds, some 64 KiB, so that it takes
# several reads. It ends right after the last cell period, without a line
# end, so that the reader also makes the read that meets the end of the data.
awk 'BEGIN {
    n = 1600; print n
    for (i = 1; i <= n; i++) {
        symbol = i % 3 == 0 ? "Ho" : i % 3 == 1 ? "Si" : "O"
        printf "  %10.6f  %10.6f  %10.6f  %s\n", (i * 37 % 1000) / 100,
            (i * 53 % 700) / 100 - 3.5, (i * 71 % 900) / 100 - 4.5, symbol
    }
    printf "  5.431000  7.200000"
}' >cell.cry
# An older scene, longer than the new one, so that replacing it truncates it;
# its lines are unlike any line of a scene, so that a mix of both shows.
awk 'BEGIN { for (i = 1; i <= 4000; i++) printf "// an older scene of this crystal\r\n" }' >old.pov

# run STDOUT COMMAND...: runs COMMAND (the program, maybe behind strace or
# prlimit) in the fixture with the old scene in place and under a timeout.
# STDOUT is where standard output goes: "pipe" (a pipe into the file stdout,
# so that a file-size limit on the program does not apply to it), "closed",
# "broken" (a pipe whose reader has gone) or "full" (/dev/full). Leaves
# status, and the files stdout, stderr and cell.pov.
run() {
    local stdout=$1
    shift
    cp old.pov cell.pov
    : >stdout
    status=0
    case $stdout in
    pipe)
        timeout -k 2 "$limit" "$@" 2>stderr </dev/null | cat >stdout || status=${PIPESTATUS[0]} ;;
    closed)
        timeout -k 2 "$limit" "$@" 2>stderr </dev/null >&- || status=$? ;;
    broken)
        # The only reader of the fifo closes it before the program starts.
        rm -f fifo
        mkfifo fifo
        exec 7<>fifo 8>fifo 7<&-
        timeout -k 2 "$limit" "$@" 2>stderr </dev/null >&8 8>&- || status=$?
        exec 8>&- ;;
    full)
        timeout -k 2 "$limit" "$@" 2>stderr </dev/null >/dev/full || status=$? ;;
    esac
}

# Printable form of a console line for a verdict.
show() { printf '%q' "$1"; }

# scene_is STATE: the scene file is "new" (the clean run's scene), "old" (as
# it was before the run), a "prefix" of the new one, or the new one's first
# N bytes.
scene_is() {
    local size expected
    size=$(stat -c %s cell.pov)
    expected=$(stat -c %s expected.pov)
    case $1 in
    new)
        cmp -s cell.pov expected.pov ||
            { why="the scene ($size bytes) is not the clean run's ($expected bytes)"; return 1; } ;;
    old)
        cmp -s cell.pov old.pov ||
            { why="the existing scene was changed (now $size bytes)"; return 1; } ;;
    prefix)
        [ "$size" -le "$expected" ] && cmp -s -n "$size" cell.pov expected.pov ||
            { why="the scene ($size bytes) is not a prefix of the clean run's"; return 1; } ;;
    *)
        [ "$size" -eq "$1" ] && cmp -s -n "$size" cell.pov expected.pov ||
            { why="the scene ($size bytes) is not the clean run's first $1 bytes"; return 1; } ;;
    esac
}

# outcome LINE STATUS SCENE: the run printed LINE, ended with STATUS and left
# the scene file in the state SCENE (see scene_is).
outcome() {
    [ "$line" = "$1" ] || { why="printed $(show "$line") instead of $(show "$1")"; return 1; }
    [ "$status" -eq "$2" ] || { why="status $status after $(show "$line")"; return 1; }
    scene_is "$3"
}

# Whatever the line, the status and the scene file must go together.
promise() {
    case $line in
    "$done_line") outcome "$line" 0 new ;;
    "$open_failed" | "$read_failed" | "$too_many") outcome "$line" 2 old ;;
    "$create_failed") outcome "$line" 3 old ;;
    "$write_failed") outcome "$line" 3 prefix ;;
    *) why="printed $(show "$line"), which is no line the program has"; return 1 ;;
    esac
}

# judge EXPECTED [BYTES]: the outcome of the last run keeps the promise, and
# is the one EXPECTED names:
#   promise       any outcome the promise allows
#   same          exactly the clean run's (console bytes, status, scene)
#   console       the clean run's status and scene; the console line may be missing
#   read-failed   "Couldn't read file", status 2, the old scene untouched
#   write-failed  "Couldn't write output file!", status 3, a prefix of the
#                 scene, of BYTES bytes when given
#   stuck         the same, but the console line may be missing: every write
#                 after the failed one, the console's too, fails as well
# Sets why when it fails.
judge() {
    why=
    if [ -s stderr ]; then
        why="wrote to standard error: $(head -c 200 stderr | tr '\n' ' ')"
        return 1
    fi
    case $status in
    0 | 2 | 3) ;;
    124 | 137) why="did not end within $limit s"; return 1 ;;
    *)
        if [ "$status" -gt 128 ]; then
            why="ended by SIG$(kill -l $((status - 128)))"
        else
            why="status $status"
        fi
        return 1 ;;
    esac
    # Read this way, the line keeps its line end.
    line=$(cat stdout; printf x)
    line=${line%x}
    # A console that failed may have taken no line.
    if [ -z "$line" ]; then
        case $1 in
        console) line=$done_line ;;
        stuck) line=$write_failed ;;
        esac
    fi
    promise || return 1
    case $1 in
    promise) ;;
    same) cmp -s stdout expected.out || { why="printed $(show "$line"), not the clean run's line"; return 1; } ;;
    console) outcome "$done_line" 0 new ;;
    read-failed) outcome "$read_failed" 2 old ;;
    write-failed | stuck) outcome "$write_failed" 3 "${2:-prefix}" ;;
    esac
}

passed=0
failed=0
# verdict CALL WHEN FAULT EXPECTED [BYTES]: judges the last run and prints
# its line of the table.
verdict() {
    local result=pass shown=$status
    judge "$4" "${5:-}" || result="FAIL: $why"
    if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
        shown=hung
    elif [ "$status" -gt 128 ]; then
        shown=SIG$(kill -l $((status - 128)))
    fi
    printf '%-10s %-6s %-12s %-7s %s\n' "$1" "$2" "$3" "$shown" "$result"
    if [ "$result" = pass ]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
    fi
}

# strace as every traced run uses it: following children, stopping only at
# the calls traced (which keeps a run fast), and writing only to its -o file.
strace=(strace -f --seccomp-bpf -qq)

# The clean run, once plainly and once traced, records the scene, the console
# line and how often each call is made.
traced=openat,read,write,close,fstat,newfstatat,ftruncate,fcntl
run pipe "${tilegrid[@]}"
[ "$status" -eq 0 ] && [ ! -s stderr ] && cmp -s stdout <(printf '%s' "$done_line") ||
    die "the clean run failed: status $status, $(show "$(cat stdout stderr)")"
cp cell.pov expected.pov
cp stdout expected.out
[ "$(stat -c %s old.pov)" -gt "$(stat -c %s expected.pov)" ] ||
    die "the old scene is not longer than the new one, so nothing is truncated"
run pipe "${strace[@]}" -o clean.trace -e trace="$traced" "${tilegrid[@]}"
judge same || die "the clean run under strace differs: $why"
declare -A count
while read -r call calls; do
    count[$call]=$calls
done < <(sed 's/^[0-9]* *//; s/(.*//' clean.trace | sort | uniq -c | awk '{ print $2, $1 }')
for call in openat read write close ftruncate fcntl; do
    [ "${count[$call]:-0}" -ge 1 ] || die "the clean run made no $call call"
done
[ $((${count[fstat]:-0} + ${count[newfstatat]:-0})) -ge 1 ] ||
    die "the clean run made no fstat call under either name"
[ "${count[read]}" -ge 4 ] || die "the crystal took ${count[read]} reads, fewer than planned"
[ "${count[write]}" -ge 7 ] || die "the run made only ${count[write]} writes"
tail -n 1 clean.trace | grep -q '^[0-9]* *write(1, ' || die "the last call of the run is not the console's write"
summary=
for call in $(printf '%s\n' "${!count[@]}" | sort); do
    summary+=" $call ${count[$call]},"
done
echo "calls in a clean run:${summary%,}"
echo "scene: $(stat -c %s expected.pov) bytes, crystal: $(stat -c %s cell.cry) bytes"

# occurrences CALL WHICH: the occurrences of CALL to fail, counted in the
# clean run. "every" is each one; for writes, "scene" is the scene's first
# three, one in the middle and its last two, "console" the last write, and
# "stuck" the middle one and every one after it, as on a device that keeps
# taking nothing.
occurrences() {
    local n=${count[$1]:-0}
    case $2 in
    every) seq 1 "$n" ;;
    scene) printf '%s\n' 1 2 3 $((n / 2)) $((n - 2)) $((n - 1)) | sort -nu ;;
    console) echo "$n" ;;
    stuck) echo "$((n / 2))+" ;;
    esac
}

# inject CALL WHEN FAULT EXPECTED: one run with the WHEN-th CALL (each one
# from the WHEN-th on for WHEN+) failed with the error FAULT, or returning
# retval=N instead.
inject() {
    local how="error=$3"
    case $3 in retval=*) how=$3 ;; esac
    run pipe "${strace[@]}" -o fault.trace -e trace="$1" -e inject="$1:$how:when=$2" "${tilegrid[@]}"
    verdict "$@"
}

printf '%-10s %-6s %-12s %-7s %s\n' call when fault status verdict
# call      which    faults                      expected
while read -r call which faults expected; do
    for when in $(occurrences "$call" "$which"); do
        for fault in ${faults//,/ }; do
            inject "$call" "$when" "$fault" "$expected"
        done
    done
done <<'EOF'
fcntl       every    EIO                         promise
openat      every    EIO                         promise
fstat       every    EIO                         promise
newfstatat  every    EIO                         promise
read        every    EIO                         read-failed
read        every    EINTR                       same
close       every    EIO                         promise
ftruncate   every    EIO                         promise
write       scene    EIO,ENOSPC,EFBIG,retval=0   write-failed
write       scene    EINTR                       same
write       console  EIO,ENOSPC,EFBIG,retval=0   console
write       console  EINTR                       same
write       stuck    retval=0                    stuck
EOF

# File-size limits, byte-exact through prlimit (bash's ulimit -f counts
# 512-byte blocks). The signal that a limit raises is set to its default
# action for the program, as a shell leaves it unless told otherwise.
scene_size=$(stat -c %s expected.pov)
line_size=$(head -n 1 expected.pov | wc -c)
# fsize BYTES EXPECTED [SCENE-BYTES]: one run under a limit of BYTES.
fsize() {
    run pipe env --default-signal=XFSZ prlimit --fsize="$1" "${tilegrid[@]}"
    verdict fsize "$1" limit "$2" "${3:-}"
}
fsize 0 write-failed 0
fsize "$line_size" write-failed "$line_size"
fsize $((scene_size - 1)) write-failed $((scene_size - 1))
fsize "$scene_size" same

# Standard output that takes no line: the scene and the status stay.
for kind in closed broken full; do
    run "$kind" "${tilegrid[@]}"
    verdict stdout - "$kind" console
done

echo "$passed passed, $failed failed in $((SECONDS - started)) s"
[ "$failed" -eq 0 ]

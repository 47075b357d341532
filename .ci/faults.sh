#!/usr/bin/env bash
# Fault stage: runs one representative conversion (an existing older scene,
# a crystal that takes several reads, repeat words) again and again with one
# input/output system call failed each time (through strace's fault
# injection), then stopped by a signal at each of its system calls in turn,
# then under file-size limits, with standard output closed, broken or full,
# with the crystal file itself named *.pov, and as two runs that write the
# same scene at once. Every outcome is judged by the promise the program
# keeps: the scene file is either the whole new scene or the file that was
# there before, never anything between. In detail:
#   - "Done!!" and status 0: the scene file holds exactly the clean run's scene;
#   - any other line and status ("Couldn't open file", "Couldn't read file",
#     "Too many atoms", status 2; "Couldn't open output file!" or "Couldn't
#     write output file!", status 3): the old scene file is exactly as it was;
#   - a failure of the console alone changes neither the scene nor the status;
#   - a run stopped by a signal prints nothing and leaves the old scene up to
#     the rename and the new one after it;
#   - the scene keeps the old file's mode, owner and group; no file is left
#     beside it, except one temporary file when a run is stopped while that
#     file has a name;
#   - always: nothing on standard error, no other signal, no hang.
# A call interrupted by a signal (EINTR) must change nothing at all. A scene
# file with a second hard link is written in place: there a failed write
# leaves a prefix of the scene.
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

# crystal N X Z: a crystal of N atoms of three kinds with the cell periods X
# and Z. It ends right after the last period, without a line end, so that
# the reader also makes the read that meets the end of the data.
crystal() {
    awk -v n="$1" -v x="$2" -v z="$3" 'BEGIN {
        print n
        for (i = 1; i <= n; i++) {
            symbol = i % 3 == 0 ? "Ho" : i % 3 == 1 ? "Si" : "O"
            printf "  %10.6f  %10.6f  %10.6f  %s\n", (i * 37 % 1000) / 100,
                (i * 53 % 700) / 100 - 3.5, (i * 71 % 900) / 100 - 4.5, symbol
        }
        printf "  %s  %s", x, z
    }'
}
# Some 64 KiB, so that it takes several reads.
crystal 1600 5.431000 7.200000 >cell.cry
# An older scene, longer than the new one, so that a scene written over it
# in place would have to truncate it; its lines are unlike any line of a
# scene, so that a mix of both shows. Its mode is not the one a new file
# gets, and as root it belongs to another user, so that keeping them shows.
awk 'BEGIN { for (i = 1; i <= 4000; i++) printf "// an older scene of this crystal\r\n" }' >old.pov
chmod 0640 old.pov
if [ "$(id -u)" -eq 0 ]; then chown 65534:65534 old.pov; fi
old_look=$(stat -c '%a %U:%G' old.pov)

# Where a failed write leaves the scene: "old", or "prefix" for a scene
# written in place (the scene file then has a second name, linked.pov).
after_failed_write=old
in_place=no

# run STDOUT COMMAND...: runs COMMAND (the program, maybe behind strace or
# prlimit) in the fixture with the old scene in place and under a timeout.
# STDOUT is where standard output goes: "pipe" (a pipe into the file stdout,
# so that a file-size limit on the program does not apply to it), "closed",
# "broken" (a pipe whose reader has gone) or "full" (/dev/full). Leaves
# status, and the files stdout, stderr and cell.pov.
run() {
    local stdout=$1
    shift
    rm -f cell.pov linked.pov .tilegrid-*.tmp
    cp -p old.pov cell.pov
    if [ "$in_place" = yes ]; then ln cell.pov linked.pov; fi
    : >stdout
    status=0
    case $stdout in
    pipe)
        # In a subshell, whose report of a run ended by a signal goes nowhere.
        status=$({
            timeout -k 2 "$limit" "$@" 2>stderr </dev/null | cat >stdout
            echo "${PIPESTATUS[0]}"
        } 2>/dev/null) ;;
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

# The scene has the old file's mode, owner and group, whichever it holds.
looks_old() {
    local look
    look=$(stat -c '%a %U:%G' cell.pov)
    [ "$look" = "$old_look" ] || { why="the scene's mode and owner are $look, not $old_look"; return 1; }
}

# The temporary files beside the scene.
leftovers() { find . -maxdepth 1 -name '.tilegrid-*' | wc -l; }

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
    "$write_failed") outcome "$line" 3 "$after_failed_write" ;;
    *) why="printed $(show "$line"), which is no line the program has"; return 1 ;;
    esac
}

# judge EXPECTED [BYTES]: the outcome of the last run keeps the promise, and
# is the one EXPECTED names:
#   promise       any outcome the promise allows
#   same          exactly the clean run's (console bytes, status, scene)
#   console       the clean run's status and scene; the console line may be missing
#   read-failed   "Couldn't read file", status 2, the old scene untouched
#   write-failed  "Couldn't write output file!", status 3, the old scene
#                 untouched (in place: a prefix of the scene, of BYTES bytes
#                 when given)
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
    write-failed | stuck) outcome "$write_failed" 3 "${2:-$after_failed_write}" ;;
    esac
    looks_old || return 1
    [ "$(leftovers)" -eq 0 ] || { why="left a temporary file"; return 1; }
}

passed=0
failed=0
# tally RESULT: adds the verdict RESULT ("pass" or a failure) to the totals.
tally() {
    if [ "$1" = pass ]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
    fi
}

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
    tally "$result"
}

# strace as every traced run uses it: following children, stopping only at
# the calls traced (which keeps a run fast), and writing only to its -o file.
strace=(strace -f --seccomp-bpf -qq)
# A signal is injected only by a tracer that stops at every call: with
# --seccomp-bpf, strace drops injections that carry a signal alone.
strace_signal=(strace -f -qq)

# The calls that the fault table and the stops follow; a name that this
# processor lacks (rename, unlink) is simply never made.
traced=openat,read,write,close,fstat,newfstatat,ftruncate,fcntl,faccessat,faccessat2,readlinkat,fchown,fchmod
traced+=,linkat,rename,renameat,renameat2,unlink,unlinkat
# Where a file cannot be given a name after it was made (no /proc), the
# scene is written under a temporary name from the start; the program finds
# that out with a readlinkat, its only one when the scene's name is no link.
named=(-e inject=readlinkat:error=ENOENT)

# The clean run, once plainly and once traced, records the scene, the console
# line and how often each call is made; a second traced run does the same
# with a temporary file named from the start.
run pipe "${tilegrid[@]}"
[ "$status" -eq 0 ] && [ ! -s stderr ] && cmp -s stdout <(printf '%s' "$done_line") ||
    die "the clean run failed: status $status, $(show "$(cat stdout stderr)")"
cp cell.pov expected.pov
cp stdout expected.out
[ "$(stat -c %s old.pov)" -gt "$(stat -c %s expected.pov)" ] ||
    die "the old scene is not longer than the new one"
run pipe "${strace[@]}" -o clean.trace -e trace="$traced" "${tilegrid[@]}"
judge same || die "the clean run under strace differs: $why"
run pipe "${strace[@]}" -o named.trace -e trace="$traced" "${named[@]}" "${tilegrid[@]}"
judge same || die "the clean run with a named temporary file differs: $why"
grep -q '^[0-9]* *openat(.*"\.tilegrid-[A-Za-z0-9]\{6\}\.tmp", O_WRONLY|O_CREAT|O_EXCL' named.trace ||
    die "the run without /proc made no named temporary file"

# calls TRACE: "CALL COUNT" for every call in TRACE.
calls() { sed 's/^[0-9]* *//; s/(.*//' "$1" | sort | uniq -c | awk '{ print $2, $1 }'; }
declare -A count named_count
while read -r call calls; do count[$call]=$calls; done < <(calls clean.trace)
while read -r call calls; do named_count[$call]=$calls; done < <(calls named.trace)
needed="openat read write close fcntl readlinkat fchmod linkat renameat"
if [ "$(id -u)" -eq 0 ]; then needed+=" fchown"; fi
for call in $needed; do
    [ "${count[$call]:-0}" -ge 1 ] || die "the clean run made no $call call"
done
[ $((${count[fstat]:-0} + ${count[newfstatat]:-0})) -ge 1 ] ||
    die "the clean run made no fstat call under either name"
[ $((${count[faccessat]:-0} + ${count[faccessat2]:-0})) -ge 1 ] ||
    die "the clean run made no faccessat call under either name"
[ "${count[read]}" -ge 4 ] || die "the crystal took ${count[read]} reads, fewer than planned"
[ "${count[write]}" -ge 7 ] || die "the run made only ${count[write]} writes"
tail -n 1 clean.trace | grep -q '^[0-9]* *write(1, ' || die "the last call of the run is not the console's write"
summary=
for call in $(printf '%s\n' "${!count[@]}" | sort); do
    summary+=" $call ${count[$call]},"
done
echo "calls in a clean run:${summary%,}"
echo "scene: $(stat -c %s expected.pov) bytes, crystal: $(stat -c %s cell.cry) bytes"

# occurrences CALL WHICH [N]: the occurrences of CALL to fail or stop at,
# counted in the clean run (out of N when given). A number is that one;
# "every" is each one; for
# writes, "scene" is the scene's first three, one in the middle and its last
# two, "console" the last write, "stuck" the middle one and every one after
# it, as on a device that keeps taking nothing, and "stops" the first
# three, every 500th and the last three.
occurrences() {
    local n=${3:-${count[$1]:-0}}
    case $2 in
    [0-9]*) echo "$2" ;;
    every) seq 1 "$n" ;;
    scene) printf '%s\n' 1 2 3 $((n / 2)) $((n - 2)) $((n - 1)) | sort -nu ;;
    console) echo "$n" ;;
    stuck) echo "$((n / 2))+" ;;
    stops) { seq 1 3; seq 500 500 "$n"; seq $((n - 2)) "$n"; } | awk -v n="$n" '$1 >= 1 && $1 <= n' | sort -nu ;;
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

# section TITLE [table]: the title of the next part of the output, and the
# head of its table.
section() {
    printf '\n%s\n' "$1"
    if [ "${2:-table}" = table ]; then printf '%-10s %-6s %-12s %-7s %s\n' call when fault status verdict; fi
}

section "One call failed"
# A link by descriptor that the kernel refuses (ENOENT: older kernels refuse
# it to a program that may not open files by their inode) is made through
# /proc instead.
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
faccessat   every    EIO                         promise
faccessat2  every    EIO                         promise
readlinkat  every    EIO                         same
fchown      every    EIO                         same
read        every    EIO                         read-failed
read        every    EINTR                       same
close       every    EIO                         promise
fchmod      every    EIO                         write-failed
linkat      every    EIO                         write-failed
linkat      1        ENOENT                      same
renameat    every    EIO                         write-failed
write       scene    EIO,ENOSPC,EFBIG,retval=0   write-failed
write       scene    EINTR                       same
write       console  EIO,ENOSPC,EFBIG,retval=0   console
write       console  EINTR                       same
write       stuck    retval=0                    stuck
EOF

# stopped CALL WHEN SIGNAL STATE LEAVES: judges a run stopped by SIGNAL on
# entering the WHEN-th CALL and prints its line: it ended by that signal,
# printed nothing, left the scene in STATE ("old" or "new", see scene_is)
# looking like the old one, and left no temporary file, or at most one
# where LEAVES is "may".
stopped() {
    local call=$1 when=$2 signal=$3 state=$4 leaves=$5 left result shown=$status
    left=$(leftovers)
    why=
    if [ "$status" -eq 124 ]; then
        why="did not end within $limit s"
        shown=hung
    elif [ "$status" -ne $((128 + $(kill -l "$signal"))) ]; then
        why="status $status, not the one of SIG$signal"
    elif [ -s stdout ] || [ -s stderr ]; then
        why="printed $(show "$(cat stdout stderr)")"
    elif ! scene_is "$state" || ! looks_old; then
        why="$why; expected the $state scene"
    elif [ "$left" -gt 1 ] || { [ "$left" -eq 1 ] && [ "$leaves" != may ]; }; then
        why="left $left temporary file(s)"
    fi
    if [ "$status" -gt 128 ] && [ "$shown" != hung ]; then shown=SIG$(kill -l $((status - 128))); fi
    result="pass: the $state scene"
    if [ "$left" -eq 1 ]; then result+=", a temporary file left"; fi
    [ -z "$why" ] || result="FAIL: $why"
    printf '%-10s %-6s %-12s %-7s %s\n' "$call" "$when" "SIG$signal" "$shown" "$result"
    tally "${result%%:*}"
}

# line_of TRACE PATTERN [N]: the line number in TRACE of the N-th call (the
# first by default) that matches PATTERN, or 0.
line_of() { grep -n "$2" "$1" | sed -n "${3:-1}p" | cut -d: -f1 | grep . || echo 0; }

# stop VARIANT CALL WHEN SIGNAL: one run stopped by SIGNAL on entering the
# WHEN-th CALL, with the temporary file "unnamed" until the end or "named"
# from the start. Where the call lies in that variant's clean run says what
# the run may leave: the old scene up to and with the rename, the new one
# after it, and a temporary file while one has a name (from just after the
# call that gives it one, up to and with the rename).
stop() {
    local variant=$1 call=$2 when=$3 signal=$4 trace=clean.trace extra=() at named_at renamed_at
    local state=old leaves=no
    if [ "$variant" = named ]; then trace=named.trace extra=("${named[@]}"); fi
    at=$(line_of "$trace" "^[0-9]* *$call(" "$when")
    named_at=$(line_of "$trace" '\.tilegrid-')
    renamed_at=$(line_of "$trace" '^[0-9]* *renameat2\?(')
    if [ "$at" -gt "$renamed_at" ]; then state=new; fi
    if [ "$at" -gt "$named_at" ] && [ "$at" -le "$renamed_at" ]; then leaves=may; fi
    run pipe "${strace_signal[@]}" -o /dev/null -e trace="readlinkat,$call" "${extra[@]}" \
        -e inject="$call:signal=$signal:when=$when" "${tilegrid[@]}"
    stopped "$call" "$when" "$signal" "$state" "$leaves"
}

stops="openat read fstat newfstatat faccessat faccessat2 readlinkat fchown fchmod linkat rename renameat unlink unlinkat close write"
for variant in unnamed named; do
    section "Stopped at every point, the temporary file $variant"
    for call in $stops; do
        if [ "$variant" = named ]; then
            [ "$call" != readlinkat ] || continue
            n=${named_count[$call]:-0}
        else
            n=${count[$call]:-0}
        fi
        which=every
        [ "$call" != write ] || which=stops
        for when in $(occurrences "$call" "$which" "$n"); do stop "$variant" "$call" "$when" KILL; done
    done
    for signal in INT TERM; do stop "$variant" write $((count[write] / 2)) "$signal"; done
done
# The removal of the temporary file after a failed rename, stopped: the
# temporary file stays, the old scene too.
section "Stopped while the temporary file is removed after a failed rename"
run pipe "${strace_signal[@]}" -o /dev/null -e trace=readlinkat,renameat,unlinkat "${named[@]}" \
    -e inject=renameat:error=EIO -e inject=unlinkat:signal=KILL:when=1 "${tilegrid[@]}"
stopped unlinkat 1 KILL old may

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
section "File-size limits"
fsize 0 write-failed
fsize "$line_size" write-failed
fsize $((scene_size - 1)) write-failed
fsize "$scene_size" same

# Standard output that takes no line: the scene and the status stay.
section "Standard output"
for kind in closed broken full; do
    run "$kind" "${tilegrid[@]}"
    verdict stdout - "$kind" console
done

# A scene file with a second name is written in place: a failed truncation
# leaves it as it was, a failed write leaves what was written.
section "Written in place (a second hard link)"
in_place=yes
after_failed_write=prefix
inject ftruncate 1 EIO promise
for when in $(occurrences write scene); do inject write "$when" ENOSPC write-failed; done
fsize 0 write-failed 0
fsize "$line_size" write-failed "$line_size"
fsize $((scene_size - 1)) write-failed $((scene_size - 1))
fsize "$scene_size" same
in_place=no
after_failed_write=old

# The crystal file named like its scene is replaced by the scene only once
# the scene is whole: a failed write leaves the crystal as it was.
section "The crystal file named cell.pov"
# pov_crystal CALL WHEN FAULT COMMAND...: one run of COMMAND on the crystal
# file cell.pov, judged and printed.
pov_crystal() {
    local call=$1 when=$2 fault=$3 result=pass
    shift 3
    rm -f cell.pov .tilegrid-*.tmp
    cp cell.cry cell.pov
    status=0
    timeout -k 2 "$limit" "$@" cell.pov 3 2 2>stderr </dev/null | cat >stdout || status=${PIPESTATUS[0]}
    if [ "$status" -ne 3 ] || ! cmp -s stdout <(printf '%s' "$write_failed") || [ -s stderr ]; then
        result="FAIL: status $status, $(show "$(cat stdout stderr)")"
    elif ! cmp -s cell.pov cell.cry; then
        result="FAIL: the crystal file was changed"
    elif [ "$(leftovers)" -ne 0 ]; then
        result="FAIL: left a temporary file"
    fi
    printf '%-10s %-6s %-12s %-7s %s\n' "$call" "$when" "$fault" "$status" "$result"
    tally "$result"
}
pov_crystal write $((count[write] / 2)) ENOSPC "${strace[@]}" -o /dev/null -e trace=write \
    -e inject=write:error=ENOSPC:when=$((count[write] / 2)) "$program"
pov_crystal fsize 1000 limit env --default-signal=XFSZ prlimit --fsize=1000 "$program"

# Two runs that write the same scene at once (cell.cry and cell.xyz side
# by side, as a batch script might): the scene is always exactly one of the
# two, both report it, and nothing is left beside it. Every other round
# starts without a scene file.
section "Two runs at once, 50 rounds" plain
crystal 900 3.840000 6.652000 >cell.xyz
rm -f cell.pov
"$program" cell.xyz 3 2 >/dev/null
mv cell.pov other.pov
rounds_failed=0 first=0 second=0
for round in $(seq 1 50); do
    rm -f cell.pov
    if [ $((round % 2)) -eq 0 ]; then cp -p old.pov cell.pov; fi
    (timeout "$limit" "${tilegrid[@]}" >a.out 2>&1 </dev/null; echo $? >a.status) &
    (timeout "$limit" "$program" cell.xyz 3 2 >b.out 2>&1 </dev/null; echo $? >b.status) &
    wait
    why=
    if [ "$(cat a.status b.status)" != $'0\n0' ] || ! cmp -s a.out expected.out || ! cmp -s b.out expected.out; then
        why="statuses $(cat a.status b.status | tr '\n' ' '), $(show "$(cat a.out b.out)")"
    elif cmp -s cell.pov expected.pov; then
        first=$((first + 1))
    elif cmp -s cell.pov other.pov; then
        second=$((second + 1))
    else
        why="the scene ($(stat -c %s cell.pov) bytes) is neither run's"
    fi
    if [ -z "$why" ] && [ "$(leftovers)" -ne 0 ]; then why="left a temporary file"; fi
    if [ -n "$why" ]; then
        rounds_failed=$((rounds_failed + 1))
        echo "round $round: FAIL: $why"
    fi
done
result=pass
[ "$rounds_failed" -eq 0 ] || result="FAIL: $rounds_failed rounds"
echo "two at once: cell.cry's scene $first times, cell.xyz's $second times: $result"
tally "$result"

echo
echo "$passed passed, $failed failed in $((SECONDS - started)) s"
[ "$failed" -eq 0 ]

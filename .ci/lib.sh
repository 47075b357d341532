# Sourced by .ci/run and every stage script: what they all do the same way.

# The Linux build folder; TILEGRID_BUILD_DIR names another one.
build=${TILEGRID_BUILD_DIR:-build}

# install_packages PACKAGE...: Debian's packages, without the ones they only
# recommend, and with no question asked.
install_packages() {
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q -o DPkg::Lock::Timeout=600
    apt-get install -y -q -o DPkg::Lock::Timeout=600 --no-install-recommends "$@" </dev/null
}

# timed MARK NAME COMMAND...: runs COMMAND between two lines that name it,
# the second with its time, which is also kept in `timings`.
timings=()
timed() {
    local mark=$1 name=$2; shift 2
    local started=$SECONDS
    echo "$mark $name"
    "$@"
    echo "$mark $name: $((SECONDS - started)) s"
    timings+=("$name: $((SECONDS - started)) s")
}

# step NAME COMMAND...: one step of a stage.
step() { timed "---" "$@"; }

# run_label LABEL WHAT: the tests of one CTest label in the build folder,
# where each must run: one that reports itself skipped fails the stage,
# because WHAT it needs is installed.
run_label() {
    local label=$1 what=$2 log
    log=$(mktemp)
    ctest --test-dir "$build" -L "$label" --no-tests=error --output-on-failure -j "$(nproc)" | tee "$log"
    if grep -q '(Skipped)' "$log"; then
        rm -f "$log"
        echo "$label tests were skipped although $what is installed" >&2
        return 1
    fi
    rm -f "$log"
}

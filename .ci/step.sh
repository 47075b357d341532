# Sourced by the stage scripts: step NAME COMMAND... runs one step of a
# stage between two lines that name it, the second with its time.
step() {
    local name=$1; shift
    local started=$SECONDS
    echo "--- $name"
    "$@"
    echo "--- $name: $((SECONDS - started)) s"
}

#!/usr/bin/env bash
# Format stage: every C++ file of the repository is laid out as
# .clang-format says (Debian 12's clang-format 14); the tables laid out by
# hand stand between "// clang-format off" and "// clang-format on". Prints
# what would change in each file that is not.
set -euo pipefail
cd "$(dirname "$0")/.."
source .ci/lib.sh

install_packages clang-format-14 git
check_format() {
    local file failed=0
    while IFS= read -r -d '' file; do
        if ! clang-format-14 "$file" | diff -u "$file" - >&2; then
            echo "not laid out as .clang-format says: $file" >&2
            failed=1
        fi
    done < <(git ls-files -z '*.cpp' '*.h')
    return "$failed"
}
step "layout of every C++ file" check_format

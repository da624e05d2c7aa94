#!/usr/bin/env bash
# Lists the C++ files that differ from .clang-format and fails when there are any.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang-format >/dev/null 2>&1; then
    echo "clang-format is not installed (scripts/install-deps.sh installs it)." >&2
    exit 1
fi
# One clang-format per batch of files, a batch per processor at a time: one process per file
# took two minutes on two processors. A file that differs is named in its diagnostics.
status=0
output=$(git ls-files -z -- '*.cpp' '*.h' |
    xargs -0 -n 64 -P "$(nproc)" clang-format --style=file --dry-run --Werror 2>&1 >/dev/null) ||
    status=$?
bad=$(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: .*\[-Wclang-format-violations\]$/\1/p' \
    <<<"$output" | sort -u)
if [ -n "$bad" ]; then
    echo "These files differ from .clang-format (run: cmake --build build --target format):" >&2
    sed 's/^/  /' <<<"$bad" >&2
    exit 1
fi
if [ "$status" -ne 0 ]; then
    # clang-format failed for another reason: show why rather than pass.
    printf '%s\n' "$output" >&2
    exit 1
fi
echo "Formatting: every C++ file matches .clang-format."

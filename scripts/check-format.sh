#!/usr/bin/env bash
# Lists the C++ files that differ from .clang-format and fails when there are any.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang-format >/dev/null 2>&1; then
    echo "clang-format is not installed (scripts/install-deps.sh installs it)." >&2
    exit 1
fi
bad=()
while IFS= read -r -d '' f; do
    if ! clang-format --style=file --dry-run --Werror "$f" >/dev/null 2>&1; then
        bad+=("$f")
    fi
done < <(git ls-files -z -- '*.cpp' '*.h')
if [ "${#bad[@]}" -gt 0 ]; then
    echo "These files differ from .clang-format (run: cmake --build build --target format):" >&2
    printf '  %s\n' "${bad[@]}" >&2
    exit 1
fi
echo "Formatting: every C++ file matches .clang-format."

#!/usr/bin/env bash
# Configures and builds the tree into build/ (BUILD_DIR overrides).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
extra=()
if [ "${CI:-}" = "true" ]; then
    extra+=(-DOX_WERROR=ON)
fi
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${extra[@]}" "$@"
cmake --build "$BUILD_DIR" --parallel "$(nproc)"

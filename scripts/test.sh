#!/usr/bin/env bash
# Installs what is needed, builds and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
export LANG=ru_RU.UTF-8 QT_QPA_PLATFORM=offscreen
# The placement tests (label wm) run on a virtual display with a window manager that
# with-wm.sh starts for the run and stops however it ends; the rest stays offscreen.
# Two tests more than processors: the database tests spend much of their time waiting for
# synchronous writes, and would leave the processors idle (on two, the suite took a sixth
# longer with one test per processor).
bash scripts/with-wm.sh \
    ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure --parallel "$(($(nproc) + 2))"

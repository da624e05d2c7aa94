#!/usr/bin/env bash
# Installs what is needed, builds and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
export LANG=ru_RU.UTF-8
program="${BUILD_DIR:-build}/app/oxelMaster/oxelMaster"
# Setup: no key ships with the program; a configuration without one gets a new one.
"$program" -setup
exec "$program" "$@"

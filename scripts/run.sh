#!/usr/bin/env bash
# Installs what is needed, builds and starts the program.
# The setup's own switches go to the setup alone, the rest to the program: a server's port
# ("-port=N"), or the server a workstation works with ("-workstation=address:port -key=N,E", as
# the server's setup prints them).
set -euo pipefail
cd "$(dirname "$0")/.."
setup=()
start=()
for argument in "$@"; do
    case "$argument" in
        -port=* | -workstation=* | -key=*) setup+=("$argument") ;;
        *) start+=("$argument") ;;
    esac
done
bash scripts/install-deps.sh
bash scripts/build.sh
export LANG=ru_RU.UTF-8
program="${BUILD_DIR:-build}/app/oxelMaster/oxelMaster"
# Setup: no key ships with the program; a server's configuration without one gets a new one.
"$program" -setup "${setup[@]}"
exec "$program" "${start[@]}"

#!/usr/bin/env bash
# Runs the window placement tests (ctest -L wm, on the virtual display of with-wm.sh) and the
# database suites (the test programs of tech/db, kernel and server, which start a private
# Firebird server of their own) several times in a row beside busy loops, three per processor,
# as on a machine that other work keeps busy. Every run must pass; the figures go to standard
# output and each run's ctest output to a folder that is named at the end.
#   bash scripts/stress-check.sh [runs]        (5 runs unless given)
# OX_STRESS_PER_CORE: busy loops per processor (3); OX_STRESS_TESTS: ctest's -R of the suites
# to run; OX_STRESS_KEEP_GOING=1: run all runs even after one failed; BUILD_DIR: the build
# (build/). stress-ng keeps the processors busy where installed (scripts/install-deps.sh), else
# loops of the shell do.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
case "$runs" in
'' | *[!0-9]*)
    echo "usage: $0 [runs]" >&2
    exit 2
    ;;
esac
build=${BUILD_DIR:-build}
if [ ! -f "$build/CTestTestfile.cmake" ]; then
    echo "no build in $build: bash scripts/build.sh first" >&2
    exit 1
fi
per_core=${OX_STRESS_PER_CORE:-3}
tests=${OX_STRESS_TESTS:-'\.wm\.|^(tech_db|kernel|server)\.'}
loops=$((per_core * $(nproc)))
logs=$(mktemp -d "${TMPDIR:-/tmp}/stress-check.XXXXXX")

busy=()
stop_busy() {
    local pid
    for pid in "${busy[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${busy[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    busy=()
}
trap stop_busy EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

if command -v stress-ng >/dev/null; then
    stress-ng --cpu "$loops" --cpu-method loop --quiet >"$logs/stress-ng.log" 2>&1 &
    busy+=($!)
    what="stress-ng --cpu $loops"
else
    for _ in $(seq "$loops"); do
        bash -c 'while :; do :; done' &
        busy+=($!)
    done
    what="$loops loops of the shell"
fi
echo "busy: $what ($per_core per processor, $(nproc) processors); tests: $tests"

export LANG=ru_RU.UTF-8 QT_QPA_PLATFORM=offscreen
passed=0
failed=0
for run in $(seq "$runs"); do
    log="$logs/run-$run.log"
    started=$(date +%s)
    status=0
    bash scripts/with-wm.sh ctest --test-dir "$build" -R "$tests" --output-on-failure \
        --parallel "$(nproc)" >"$log" 2>&1 || status=$?
    took=$(($(date +%s) - started))
    load=$(cut -d' ' -f1-3 /proc/loadavg)
    summary=$(grep -E 'tests passed|No tests were found' "$log" | tail -1 || true)
    if [ "$status" -eq 0 ]; then
        passed=$((passed + 1))
        echo "run $run: passed in ${took} s, load $load: ${summary:-?}"
    else
        failed=$((failed + 1))
        echo "run $run: FAILED in ${took} s, load $load: ${summary:-exit $status}"
        sed -n '/The following tests FAILED/,$p' "$log"
        if [ "${OX_STRESS_KEEP_GOING:-0}" != 1 ]; then
            break
        fi
    fi
done
stop_busy
echo "$passed of $runs runs passed, $failed failed, beside $what; logs in $logs"
[ "$failed" -eq 0 ] && [ "$passed" -eq "$runs" ]

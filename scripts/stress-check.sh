#!/usr/bin/env bash
# Runs tests several times in a row beside busy loops (three per processor) and disk writers on
# the tests' own disk, as on a machine that other work keeps busy. Every run must pass; the
# figures go to standard output and each run's output to a folder that is named at the end.
#   bash scripts/stress-check.sh [runs]          the window placement tests (ctest -L wm), the
#                                                database suites (the test programs of tech/db,
#                                                kernel and server), the TCP receiver's (tech/storm:
#                                                who gives way at a full server) and the kill
#                                                cycle's short form; 5 runs unless given
#   bash scripts/stress-check.sh -kills N [runs] the kill cycle alone, N kills of 200 students a
#                                                run (a change to how the server writes its
#                                                database); 1 run unless given
# OX_STRESS_PER_CORE: busy loops per processor (3); OX_STRESS_DISKS: disk writers (half the
# processors, at least one), each rewriting 512 MiB in TMPDIR (else /tmp), where the tests keep
# their databases; OX_STRESS_TESTS: ctest's -R of the suites to run; OX_STRESS_KEEP_GOING=1:
# run all runs even after one failed; BUILD_DIR: the build (build/). The kill cycle's own
# settings (OX_KILL_STUDENTS, OX_KILL_NEW, OX_KILL_WINDOW_MS, ...) pass through. stress-ng
# keeps the processors and the disk busy where installed (scripts/install-deps.sh), else loops
# of the shell and dd do.
set -euo pipefail
cd "$(dirname "$0")/.."
usage() {
    echo "usage: $0 [-kills N] [runs]" >&2
    exit 2
}
kills=""
if [ "${1:-}" = "-kills" ]; then
    [ "$#" -ge 2 ] || usage
    kills=$2
    shift 2
fi
[ "$#" -le 1 ] || usage
runs=${1:-$([ -n "$kills" ] && echo 1 || echo 5)}
for number in "$runs" ${kills:+"$kills"}; do
    case "$number" in
    '' | *[!0-9]* | 0) usage ;;
    esac
done
build=${BUILD_DIR:-build}
if [ ! -f "$build/CTestTestfile.cmake" ]; then
    echo "no build in $build: bash scripts/build.sh first" >&2
    exit 1
fi
per_core=${OX_STRESS_PER_CORE:-3}
tests=${OX_STRESS_TESTS:-'\.wm\.|^(tech_db|tech_storm|kernel|server|server_crash)\.'}
loops=$((per_core * $(nproc)))
half=$(($(nproc) / 2))
disks=${OX_STRESS_DISKS:-$((half > 0 ? half : 1))}
scratch=${TMPDIR:-/tmp}
logs=$(mktemp -d "$scratch/stress-check.XXXXXX")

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
    rm -rf "$logs/disk"
}
trap stop_busy EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

mkdir -p "$logs/disk"
if command -v stress-ng >/dev/null; then
    stress-ng --cpu "$loops" --cpu-method loop --hdd "$disks" --hdd-bytes 512M \
        --temp-path "$logs/disk" --quiet >"$logs/stress-ng.log" 2>&1 &
    busy+=($!)
    what="stress-ng --cpu $loops --hdd $disks on $scratch"
else
    for _ in $(seq "$loops"); do
        bash -c 'while :; do :; done' &
        busy+=($!)
    done
    for k in $(seq "$disks"); do
        bash -c 'while :; do dd if=/dev/zero of="$0" bs=1M count=512 conv=fsync 2>/dev/null; done' \
            "$logs/disk/$k" &
        busy+=($!)
    done
    what="$loops loops of the shell and $disks writers of dd on $scratch"
fi
if [ -n "$kills" ]; then
    echo "busy: $what ($per_core per processor, $(nproc) processors); $kills kills a run"
else
    echo "busy: $what ($per_core per processor, $(nproc) processors); tests: $tests"
fi

export LANG=ru_RU.UTF-8 QT_QPA_PLATFORM=offscreen
passed=0
failed=0
for run in $(seq "$runs"); do
    log="$logs/run-$run.log"
    started=$(date +%s)
    status=0
    if [ -n "$kills" ]; then
        OX_KILL_CYCLES=$kills OX_KILL_STUDENTS=${OX_KILL_STUDENTS:-200} \
            OX_KILL_NEW=${OX_KILL_NEW:-20} OX_KILL_WINDOW_MS=${OX_KILL_WINDOW_MS:-20000} \
            "$build/server/server_crash_tests" --gtest_filter='KillCycle*' >"$log" 2>&1 ||
            status=$?
        summary=$(grep -E '^[0-9]+ kills on ' "$log" | tail -1 || true)
    else
        bash scripts/with-wm.sh ctest --test-dir "$build" -R "$tests" --output-on-failure \
            --parallel "$(nproc)" >"$log" 2>&1 || status=$?
        summary=$(grep -E 'tests passed|No tests were found' "$log" | tail -1 || true)
    fi
    took=$(($(date +%s) - started))
    load=$(cut -d' ' -f1-3 /proc/loadavg)
    if [ "$status" -eq 0 ]; then
        passed=$((passed + 1))
        echo "run $run: passed in ${took} s, load $load: ${summary:-?}"
    else
        failed=$((failed + 1))
        echo "run $run: FAILED in ${took} s, load $load: ${summary:-exit $status}"
        if [ -n "$kills" ]; then
            grep -E -A6 'Failure|kept ' "$log" | head -60 || true
        else
            sed -n '/The following tests FAILED/,$p' "$log"
        fi
        if [ "${OX_STRESS_KEEP_GOING:-0}" != 1 ]; then
            break
        fi
    fi
done
stop_busy
echo "$passed of $runs runs passed, $failed failed, beside $what; logs in $logs"
[ "$failed" -eq 0 ] && [ "$passed" -eq "$runs" ]

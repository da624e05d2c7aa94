#!/usr/bin/env bash
# Runs a command beside a virtual display (Xvfb, 1600x1000) with a window manager (openbox) of
# its own, as on a school's desktop: the window placement tests (ctest -L wm) run there, the
# rest stays offscreen. OX_WM_DISPLAY names the display for the command and OX_WM_PID the window
# manager's process (the tests stop it a while to see its answers come late); DISPLAY is left as
# it was. The display and the window manager stop however the command ends.
#   bash scripts/with-wm.sh ctest --test-dir build -L wm
# OX_WINDOW_MANAGER names another window manager for trying by hand (icewm, xfwm4); the tests
# are kept green under openbox.
set -euo pipefail
if [ "$#" -eq 0 ]; then
    echo "usage: $0 command [arguments...]" >&2
    exit 2
fi
manager=${OX_WINDOW_MANAGER:-openbox}
case "$manager" in
openbox) manager_command=(openbox --sm-disable) ;;
xfwm4) manager_command=(dbus-launch --exit-with-session xfwm4 --compositor=off --sm-client-disable) ;;
*) manager_command=("$manager") ;;
esac
for tool in Xvfb "${manager_command[0]}" xprop; do
    if ! command -v "$tool" >/dev/null; then
        echo "$tool is missing: bash scripts/install-deps.sh installs it" >&2
        exit 1
    fi
done

work=$(mktemp -d)
xvfb=""
wm=""
# Stops a process started here: politely first, then for good, never waiting long.
stop() {
    local pid=$1
    [ -n "$pid" ] || return 0
    kill "$pid" 2>/dev/null || return 0
    kill -CONT "$pid" 2>/dev/null || true  # one a test left stopped
    for _ in $(seq 50); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}
cleanup() {
    stop "$wm"
    stop "$xvfb"
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# Xvfb takes a free display itself and writes its number once clients may connect.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset \
    3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
display=""
# Waits for a check to pass while the process started for it lives, up to two minutes: a
# machine that other work keeps busy may take long to start a display or a window manager.
wait_until() {
    local pid=$1
    shift
    local until=$((SECONDS + 120))
    while [ "$SECONDS" -lt "$until" ]; do
        "$@" && return 0
        kill -0 "$pid" 2>/dev/null || return 1
        sleep 0.1
    done
    "$@"
}
display_named() {
    display=$(tr -dc '0-9' <"$work/display")
    [ -n "$display" ]
}
if ! wait_until "$xvfb" display_named; then
    echo "the virtual display did not start (or named no display in two minutes):" >&2
    cat "$work/xvfb.log" >&2
    exit 1
fi
export OX_WM_DISPLAY=":$display"

DISPLAY=$OX_WM_DISPLAY "${manager_command[@]}" >"$work/wm.log" 2>&1 &
wm=$!
# The window manager is there once it names its check window on the root window.
wm_ready() {
    DISPLAY=$OX_WM_DISPLAY xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'
}
if ! wait_until "$wm" wm_ready; then
    echo "the window manager did not start (or did not name its check window in two minutes):" >&2
    cat "$work/wm.log" >&2
    exit 1
fi

export OX_WM_PID=$wm

status=0
"$@" || status=$?
exit "$status"

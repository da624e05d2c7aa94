#!/usr/bin/env bash
# Installs everything the build, the program and the tests need on Debian 12.
# Works as root or as a user with sudo.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi

PACKAGES=(
    build-essential cmake ninja-build pkg-config clang clang-format
    mold  # links several times faster than ld.bfd; the build uses it when present
    libgtest-dev libgmock-dev
    zlib1g-dev libjpeg-dev libpng-dev
    qt6-base-dev qt6-qpa-plugins fonts-dejavu-core
    libxcb1-dev  # the strip keeps its band of the screen through X11's window manager
    xvfb openbox x11-utils  # tests: placement under a window manager on a virtual display
    stress-ng  # scripts/stress-check.sh: the tests again beside busy loops
    qt6-translations-l10n  # Qt's own texts (dialogs, menus) in Russian
    qt6-gtk-platformtheme  # the theme Qt takes on GNOME, XFCE and MATE: the tests try dialogs under it
    libfbclient2 firebird-dev firebird3.0-server-core firebird3.0-utils
    firebird3.0-server  # the database tests start a private server of their own
    libpcre2-dev libxml2-dev xalan libxlsxwriter-dev
    libssl-dev unzip
    python3-openpyxl  # tests only: reads exported spreadsheets back
    libxml2-utils  # xmllint: the kvz tests check test.xml with it
    locales
)

missing=()
for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

if [ "${#missing[@]}" -gt 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    # Without systemd (a container) nothing is to start services while packages install: the
    # tests run a Firebird server of their own, the system's service need not run.
    if [ ! -d /run/systemd/system ] && [ ! -e /usr/sbin/policy-rc.d ]; then
        printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d >/dev/null
        $SUDO chmod 755 /usr/sbin/policy-rc.d
        trap '$SUDO rm -f /usr/sbin/policy-rc.d' EXIT
    fi
    $SUDO apt-get update -q
    $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The program and its tests run under the Russian locale.
if ! locale -a 2>/dev/null | grep -qi '^ru_RU\.utf-\?8$'; then
    if [ -f /etc/locale.gen ] && grep -q '^# *ru_RU.UTF-8 UTF-8' /etc/locale.gen; then
        $SUDO sed -i 's/^# *\(ru_RU.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    elif ! grep -q '^ru_RU.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
        echo 'ru_RU.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
    fi
    $SUDO locale-gen
fi

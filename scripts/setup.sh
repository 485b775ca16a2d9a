#!/usr/bin/env bash
# Installs every Debian package the loader needs to build, run and test.
# Run as root on Debian 12 (bookworm).
set -euo pipefail
packages=(
    build-essential cmake pkg-config binutils
    clang libclang-rt-dev
    mono-devel libmono-2.0-dev mono-mcs mono-xbuild mono-csharp-shell
    libminizip-dev zlib1g-dev libpugixml-dev
    googletest libgtest-dev
    zip unzip xdg-utils shared-mime-info desktop-file-utils libfile-mimeinfo-perl libglib2.0-bin
    hyperfine time
    nunit-console mono-fastcgi-server4 nginx curl
    gbrainy gendarme
    dpkg-dev lintian man-db bash-completion
    xvfb xdotool imagemagick zenity x11-utils
)
source "$(dirname "$0")/packages.sh"
install_missing -- "${packages[@]}"

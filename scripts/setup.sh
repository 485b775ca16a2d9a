#!/usr/bin/env bash
# Installs every Debian package the loader needs to build, run and test.
# Run as root on Debian 12 (bookworm).
set -euo pipefail
packages=(
    build-essential cmake pkg-config
    clang libclang-rt-dev
    mono-devel libmono-2.0-dev mono-mcs
    libminizip-dev zlib1g-dev libpugixml-dev
    googletest libgtest-dev
    zip xdg-utils shared-mime-info desktop-file-utils libfile-mimeinfo-perl libglib2.0-bin
    hyperfine time
    nunit-console mono-fastcgi-server4 nginx curl
    dpkg-dev lintian man-db
)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update
    apt-get install -y "${missing[@]}"
fi

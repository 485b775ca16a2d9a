#!/usr/bin/env bash
# Makes the Windows distribution from a Windows build (default build-win/, configured as
# scripts/test-windows.sh does, with the framework in KIV_WINDOWS_CACHE): the folder
# <build>/distribution/kivloader-<version>-windows-x64/ (cmake --install, programs stripped) and
# its .zip beside it. Prints the zip's path.
set -euo pipefail
build="$(realpath "${1:-build-win}")"
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
name="kivloader-$version-windows-x64"
rm -rf "$build/distribution"
mkdir -p "$build/distribution"
cmake --install "$build" --prefix "$build/distribution/$name" --strip >/dev/null
(cd "$build/distribution" && cmake -E tar cf "$name.zip" --format=zip "$name")
echo "$build/distribution/$name.zip"

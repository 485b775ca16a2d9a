#!/usr/bin/env bash
# Runs the example archive: installs what is needed (Debian 12, as root), builds the loader and the
# example, installs the loader's security policy code group and .kiv association into a folder of
# the build (so nothing else on the machine changes), then runs build/examples/Greeter.kiv with two
# arguments and prints its exit code.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)" --target kivloader examples

# Everything the loader writes goes below build/example-home; messages come to this terminal.
home="$(pwd)/build/example-home"
mkdir -p "$home/runtime" "$home/data" "$home/config"
export KIV_RUNTIME_ROOT="$home/runtime/"
export XDG_DATA_HOME="$home/data"
export XDG_CONFIG_HOME="$home/config"
unset DISPLAY WAYLAND_DISPLAY

status=0
build/kivloader -i || status=$?
if [ "$status" -ne 10 ]; then
    echo "kivloader -i failed with exit code $status" >&2
    exit 1
fi

echo "\$ build/kivloader build/examples/Greeter.kiv x y"
status=0
build/kivloader build/examples/Greeter.kiv x y || status=$?
echo "exit code: $status"

#!/usr/bin/env bash
# Installs what is needed, builds, and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
ctest --test-dir build --output-on-failure -j"$(nproc)"
# The same suite under AddressSanitizer and UndefinedBehaviorSanitizer, and the fuzz targets.
bash scripts/sanitize.sh

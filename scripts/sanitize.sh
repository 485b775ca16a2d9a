#!/usr/bin/env bash
# Builds everything with clang, AddressSanitizer and UndefinedBehaviorSanitizer into build-asan/,
# runs the whole test suite there once, then runs each fuzz target for a short, fixed time on its
# seed corpus. Any sanitizer finding or fuzz crash fails the script; a crashing input is left in
# build-asan/fuzz-findings/<target>/ (add it to fuzz/corpus/<target>/ and to a test).
#   FUZZ_SECONDS   seconds per fuzz target (default 30)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
fuzz_seconds=${FUZZ_SECONDS:-30}

# The runtime handles SIGSEGV itself (null references in managed code): the sanitizer must leave
# the signal to it. Leaks are not looked for here: the runtime's objects, and ours that it holds
# (the runtime host, the host objects), live until the process ends by design. Every other
# finding ends the process that made it. Set before the build, which runs kivpack (it packs the
# example archive).
export ASAN_OPTIONS="suppressions=$root/scripts/sanitizers/asan.supp:handle_segv=0:allow_user_segv_handler=1:detect_leaks=0:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

CC=clang CXX=clang++ cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKIV_SANITIZE=ON -DKIV_FUZZ=ON
cmake --build build-asan -j"$(nproc)"
ctest --test-dir build-asan --output-on-failure -j"$(nproc)"

# The fuzz targets run without the runtime: leaks count there.
export ASAN_OPTIONS="detect_leaks=1"
findings=build-asan/fuzz-findings
failed=()
for target in archive manifest appconfig display_name command_line; do
    mkdir -p "$findings/$target" "build-asan/fuzz-corpus/$target"
    echo "== fuzz_$target for ${fuzz_seconds}s"
    if ! build-asan/fuzz/fuzz_$target -max_total_time="$fuzz_seconds" -print_final_stats=1 \
        -artifact_prefix="$findings/$target/" "build-asan/fuzz-corpus/$target" \
        "fuzz/corpus/$target" > "build-asan/fuzz-$target.log" 2>&1; then
        tail -n 40 "build-asan/fuzz-$target.log"
        failed+=("$target")
    fi
    grep -E '^stat::number_of_executed_units' "build-asan/fuzz-$target.log" || true
done
if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz targets with findings: ${failed[*]} (inputs in $findings/)" >&2
    exit 1
fi

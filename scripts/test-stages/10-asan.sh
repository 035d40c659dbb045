#!/usr/bin/env bash
# The Linux build with AddressSanitizer and UndefinedBehaviorSanitizer (no
# recovery: the first report fails the test), and every test under it.
set -euo pipefail
cd "$(dirname "$0")/../.."
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:check_initialization_order=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
dir=${ASAN_BUILD_DIR:-build/linux-asan}
cmake --preset linux-asan -B "$dir" >/dev/null
cmake --build "$dir" -j "$(nproc)"
ctest --test-dir "$dir" -j "$(nproc)" --output-on-failure

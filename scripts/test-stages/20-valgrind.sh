#!/usr/bin/env bash
# Every Linux test under valgrind memcheck, through CTest's memcheck: any
# memory error or definite or indirect leak fails that test. Uses the
# linux preset's build (made by the main stage, or here when missing).
# XPM_QUICK makes the robustness programs run shorter sweeps.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${VALGRIND_BUILD_DIR:-build/linux}
[ -f "$build/build.ninja" ] || cmake --preset linux -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
XPM_QUICK=1 ctest --test-dir "$build" -T memcheck -j "$(nproc)" -LE script --output-on-failure \
  --overwrite MemoryCheckCommand="$(command -v valgrind)" \
  --overwrite MemoryCheckCommandOptions="--leak-check=full --show-leak-kinds=definite,indirect \
--errors-for-leak-kinds=definite,indirect --error-exitcode=99 --num-callers=30"

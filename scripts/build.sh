#!/usr/bin/env bash
# Builds the product only: the module as the 32-bit Windows DLL
# (build/windows/bin/VFXPM14s.dll) and, beside it, the 32-bit Linux library
# of the same sources (build/linux/bin/libVFXPM14s.so).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh product

for preset in windows linux; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)" --target VFXPM14s
done
printf '\nThe module:\n  %s\n  %s\n' "$(pwd)/build/windows/bin/VFXPM14s.dll" \
  "$(pwd)/build/linux/bin/libVFXPM14s.so"

#!/usr/bin/env bash
# Builds both 32-bit targets and runs every test: Linux natively, Windows
# under Wine in a private prefix with a persistent wineserver.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

bash scripts/setup.sh all

stage() { printf '\n==== %s\n' "$*"; }

stage "linux: build"
# The tests are wanted: a configure without GoogleTest fails here.
cmake --preset linux -DXPM_TESTS=ON >/dev/null
cmake --build --preset linux -j "$jobs"
stage "linux: tests"
ctest --preset linux -j "$jobs"

stage "windows: build"
cmake --preset windows -DXPM_TESTS=ON >/dev/null
cmake --build --preset windows -j "$jobs"
stage "windows: tests under Wine"
source scripts/wine-env.sh
wine_start
trap wine_stop EXIT
ctest --preset windows -j "$jobs"

for extra in scripts/test-stages/*.sh; do
  [ -e "$extra" ] || continue
  stage "$(basename "$extra" .sh)"
  bash "$extra"
done
stage "all tests passed"

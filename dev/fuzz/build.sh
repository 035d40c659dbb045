#!/usr/bin/env bash
# Builds the libFuzzer targets (clang-14, 32-bit, ASan + UBSan) into
# build/fuzz (or $FUZZ_BUILD_DIR): xpm_load_fuzzer, xpm_save_fuzzer,
# xpm_decode_fuzzer and xpm_decode_large_fuzzer (the tool's decode path,
# with a megapixel's limit and with the tool's default), xpm_convert_fuzzer
# (the tool's whole conversion), and xpmgen for their seeds.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${FUZZ_BUILD_DIR:-$root/build/fuzz}
# A build folder configured from another source folder (an older tree) is
# made afresh.
if [ -f "$out/CMakeCache.txt" ] &&
    ! grep -qx "CMAKE_HOME_DIRECTORY:INTERNAL=$root/dev/fuzz" "$out/CMakeCache.txt"; then
  rm -rf "$out"
fi
cmake -S "$root/dev/fuzz" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_C_COMPILER=clang-14 >/dev/null
cmake --build "$out" -j "$(nproc)"

#!/usr/bin/env bash
# The first look at the project: builds the 32-bit Linux preset, then runs
# xpmtool on the XPM samples bundled in samples/, writing PNG files into
# out/samples/ that any image viewer opens. It installs only what that
# build needs; the tests' packages come with scripts/test-all.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh tool

cmake --preset linux >/dev/null
cmake --build --preset linux -j "$(nproc)" --target xpmtool
tool=build/linux/bin/xpmtool
out=out/samples

run() { printf '\n$ %s\n' "$*"; "$@"; }

run "$tool" info samples/*.xpm
run "$tool" convert -j 4 -o "$out" samples/*.xpm
# And back: a PNG made into an XPM again, which the module then probes.
run "$tool" convert "$out/palette-icon.png" "$out/palette-icon.xpm"
run "$tool" info "$out/palette-icon.xpm"

printf '\nPNG files to look at, in %s:\n' "$(pwd)/$out"
for f in "$out"/*.png; do printf '  %s\n' "$(pwd)/$f"; done

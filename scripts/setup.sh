#!/usr/bin/env bash
# Installs what the project needs, by group. Safe to run again: it only asks
# apt for what is missing.
#   bash scripts/setup.sh tool      the Linux build of xpmtool (the demo)
#   bash scripts/setup.sh product   the module: the Windows DLL and the Linux library
#   bash scripts/setup.sh [all]     everything the tests, benchmarks and fuzzing use
set -euo pipefail

group=${1:-all}

# The 32-bit Linux build: g++ -m32 and its C library; stb and CLI11 are
# header-only; zlib reads .xpm.gz; libspng reads and writes PNG,
# libjpeg-turbo JPEG, giflib GIF; libimagequant reduces colours (its
# copyright file is the licence the package ships).
tool=(cmake ninja-build g++ g++-multilib libc6-dev-i386 libstb-dev libcli11-dev zlib1g-dev:i386
  libspng-dev:i386 libjpeg62-turbo-dev:i386 libgif-dev:i386 libimagequant-dev:i386)
# The Windows DLL, cross-built with mingw-w64 (its resource compiler too);
# configuring either build finds the tool's zlib.
# nasm: libjpeg-turbo's SIMD for the mingw build.
product=(cmake ninja-build g++ g++-multilib libc6-dev-i386 g++-mingw-w64-i686 binutils-mingw-w64-i686
  zlib1g-dev:i386 libz-mingw-w64-dev nasm)
# The tests under Wine, sanitizers and fuzzing (clang), valgrind, libXpm
# as the peer, the fvwm icons as real files (Adwaita's and Oxygen's large
# PNGs for the colour reduction); GraphicsMagick as the PNG
# peer and independent reader, pngcheck; Pillow made the decoders' fixtures;
# ImageMagick, GdkPixbuf (from Python) and Pillow read the tool's XPM
# output in the interop tests; they and netpbm's xpmtoppm read the kernel's
# portable saves; librsvg for 32-bit programs draws SVG for the tool
# (loaded at run time), rsvg-convert draws the tests' reference pixels,
# and the Breeze icons (3 MB) are the benchmark's SVG batch.
rest=(
  wine wine32:i386
  googletest
  clang-14 libclang-rt-14-dev lld
  clang-format-14 clang-tidy-14
  valgrind libc6-dbg:i386
  libxpm-dev:i386
  fvwm-icons adwaita-icon-theme oxygen-icon-theme
  file
  x11-common
  graphicsmagick pngcheck
  python3-pil
  imagemagick python3-gi gir1.2-gdkpixbuf-2.0
  netpbm
  librsvg2-2:i386 librsvg2-bin breeze-icon-theme
)

case $group in
  tool) need=("${tool[@]}") ;;
  product) need=("${product[@]}") ;;
  all) need=("${tool[@]}" "${product[@]}" "${rest[@]}") ;;
  *) echo "setup: no group '$group' (tool, product or all)" >&2; exit 2 ;;
esac

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# Packages of the i386 architecture need it enabled first.
if printf '%s\n' "${need[@]}" | grep -q ':i386$' &&
    ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi

missing=()
for p in "${need[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
# The libraries compiled from Debian's source packages (cmake/deps.list),
# unpacked in the build tree: those of both builds always (libimagequant),
# those of the mingw build only beside it.
here=$(dirname "$0")
while read -r name version _ builds; do
  case $name in ''|'#'*) continue ;; esac
  [ "$builds" = both ] || [ "$group" != tool ] || continue
  bash "$here/fetch-source.sh" "$here/../build/deps" "$name" "$version"
done <"$here/../cmake/deps.list"
echo "setup: all packages present ($group)"

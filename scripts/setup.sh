#!/usr/bin/env bash
# Installs everything the project builds and tests with. Safe to run again:
# it only asks apt for what is missing.
set -euo pipefail

need=(
  cmake ninja-build g++ g++-multilib libc6-dev-i386 libc6-dbg:i386
  g++-mingw-w64-i686 binutils-mingw-w64-i686
  wine wine32:i386
  googletest
  clang-14 libclang-rt-14-dev lld
  valgrind
  libxpm-dev:i386
  libstb-dev libcli11-dev
  fvwm-icons
  file
  x11-common
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

if ! dpkg --print-foreign-architectures | grep -qx i386; then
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
echo "setup: all packages present"

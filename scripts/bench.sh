#!/usr/bin/env bash
# Builds the benchmark and runs it, printing one table per target:
#   bash scripts/bench.sh [linux|windows|all] [xpmbench options]
# linux runs natively with libXpm as the peer; windows runs the mingw build
# under Wine in a private prefix (no libXpm there, so ours only).
# Options pass through to xpmbench, e.g. --runs 7, --only load,floor;
# --only instructions counts instructions under callgrind (linux only).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

target=all
case "${1:-}" in
  linux|windows|all) target=$1; shift ;;
esac

bash scripts/setup.sh >/dev/null

build() {  # preset, build dir
  cmake --preset "$1" -B "$2" >/dev/null
  cmake --build "$2" -j "$jobs" --target xpmbench xpmgen VFXPM14s xpmtool >/dev/null
}

run_linux() {
  local dir=$root/build/bench-linux
  echo "==== linux: building in $dir" >&2
  build linux "$dir"
  (cd "$dir" && ./bin/xpmbench "$@")
}

run_windows() {
  local dir=$root/build/bench-windows
  echo "==== windows: building in $dir" >&2
  build windows "$dir"
  source scripts/wine-env.sh
  wine_start
  trap wine_stop EXIT
  (cd "$dir" && wine ./bin/xpmbench.exe "$@")
  wine_stop
  trap - EXIT
}

status=0
if [ "$target" = linux ] || [ "$target" = all ]; then run_linux "$@" || status=1; fi
if [ "$target" = windows ] || [ "$target" = all ]; then run_windows "$@" || status=1; fi
exit $status

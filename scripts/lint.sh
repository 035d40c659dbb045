#!/usr/bin/env bash
# The house's habits, checked: every source formatted as .clang-format says
# (Debian's clang-format 14), and clang-tidy's checks of .clang-tidy clean
# over module/ and host/, compiled as the 32-bit Linux build compiles them.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

mapfile -t sources < <(git ls-files 'module/*.cpp' 'module/*.h' 'host/*.cpp' 'host/*.h' 'host/*.c' \
  'dev/*.cpp' 'dev/*.h' 'tests/*.cpp' 'tests/*.h')
echo "clang-format: ${#sources[@]} files"
clang-format-14 --dry-run --Werror "${sources[@]}"

# The compile commands of the Linux build, without the tests (their sources
# are not checked).
dir=build/lint
cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/linux-i686.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DXPM_TESTS=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
# Generated headers exist before anything is checked.
cmake --build "$dir" -j "$jobs" >/dev/null
mapfile -t checked < <(python3 - "$dir/compile_commands.json" <<'PY'
import json, os, sys
root = os.getcwd() + "/"
files = {e["file"] for e in json.load(open(sys.argv[1]))}
for f in sorted(files):
    rel = os.path.relpath(f, root)
    if rel.startswith(("module/", "host/")):
        print(rel)
PY
)
echo "clang-tidy: ${#checked[@]} files"
# Each run writes a log of its own, so that the parallel runs' lines do
# not interleave.
rm -rf "$dir/tidy" && mkdir -p "$dir/tidy"
status=0
printf '%s\n' "${checked[@]}" | xargs -n 4 -P "$jobs" sh -c \
  'clang-tidy-14 -p "$0" --quiet "$@" >"$(mktemp "$0/tidy/XXXXXX")" 2>&1' "$dir" || status=$?
cat "$dir"/tidy/* >"$dir/tidy.log"
grep -v -E '^[0-9]+ warnings? generated\.$|^Suppressed [0-9]+ warnings|^Use -header-filter' \
  "$dir/tidy.log" || true
if [ "$status" -ne 0 ] || grep -q -E ': (warning|error):' "$dir/tidy.log"; then
  echo "clang-tidy found the above" >&2
  exit 1
fi
echo "lint clean"

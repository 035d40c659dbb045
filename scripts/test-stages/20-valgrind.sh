#!/usr/bin/env bash
# Every Linux test program once, whole, under valgrind memcheck with leak
# checking: any memory error or definite or indirect leak fails it. Uses the
# linux preset's build (made by the main stage, or here when missing).
# XPM_QUICK makes the robustness programs run shorter sweeps.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${VALGRIND_BUILD_DIR:-build/linux}
logs=$build/valgrind
rm -rf "$logs"
mkdir -p "$logs"
[ -f "$build/build.ninja" ] || cmake --preset linux -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" >"$logs/build.log" 2>&1 || { tail -30 "$logs/build.log"; exit 1; }

mapfile -t programs < <(ctest --test-dir "$build" -N -V 2>/dev/null |
  sed -n 's/^[0-9]*: Test command: \([^ ]*\).*/\1/p' | grep -v '\.sh$' | sort -u)
[ ${#programs[@]} -gt 0 ] || { echo "no test programs found in $build" >&2; exit 1; }

run_one() {
  program=$1
  name=$(basename "$program")
  start=$(date +%s)
  if XPM_QUICK=1 valgrind --tool=memcheck --leak-check=full \
      --show-leak-kinds=definite,indirect --errors-for-leak-kinds=definite,indirect \
      --error-exitcode=99 --num-callers=30 --log-file="$logs/$name.valgrind" \
      "$program" >"$logs/$name.out" 2>&1; then
    result=ok
  else
    result="FAILED ($?)"
  fi
  printf '%-32s %5ss  %s\n' "$name" $(($(date +%s) - start)) "$result" | tee "$logs/$name.result"
}
export -f run_one
export logs

printf '%s\n' "${programs[@]}" | xargs -P "$(nproc)" -I{} bash -c 'run_one "$@"' _ {}

failed=0
for program in "${programs[@]}"; do
  name=$(basename "$program")
  if ! grep -q ' ok$' "$logs/$name.result"; then
    failed=1
    echo "---- $name"
    tail -30 "$logs/$name.out"
    grep -E '^==[0-9]+== ' "$logs/$name.valgrind" | head -60
  fi
done
exit $failed

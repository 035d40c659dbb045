#!/usr/bin/env bash
# Fuzzes the module and the tool's decode path for a given time:
#   scripts/fuzz.sh [SECONDS] [TARGET...]
# Targets: load (probe and load with an injected fault), save (save a bitmap
# made from the input and load it back), decode (xpmtool's path for the
# other image formats: guess, pixel limit, decode, encode; seeded with the
# decoders' fixtures), decode_large (the same with the tool's default pixel
# limit in place of a megapixel, so that large images' bounds are reached),
# convert (the tool's whole conversion with options drawn from the input:
# decode or load, resize, reduction, the module's save, the encoders;
# seeded with the crafted cases and the tree's small images);
# by default all five, side by side, for 60 seconds each. The corpus grows in build/fuzz/corpus/TARGET from run to
# run. Every input that fails is copied into dev/fuzz/regressions/TARGET, which
# CTest replays on both platforms (robustness_replay, decode_replay,
# convert_replay). Exits non-zero on any
# crash, leak, hang or broken rule.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
[ $# -gt 0 ] && shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(load save decode decode_large convert)
out=${FUZZ_BUILD_DIR:-$root/build/fuzz}
export FUZZ_BUILD_DIR=$out

bash "$root/dev/fuzz/build.sh"
"$out/xpmgen" seeds "$out/seeds" "$root"
# The decode target's seeds: a small file of every format the tool reads.
for t in decode decode_large; do
  rm -rf "$out/seeds/$t"
  mkdir -p "$out/seeds/$t"
  find "$root/tests/fixtures/decoders" -type f ! -name '*.rgba' -exec cp {} "$out/seeds/$t/" \;
done
# The conversion target writes its own: each an image and its options.
rm -rf "$out/seeds/convert"
mkdir -p "$out/seeds/convert"
XPM_CONVERT_SEEDS="$out/seeds/convert" "$out/xpm_convert_fuzzer"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

for t in "${targets[@]}"; do
  fuzzer=$out/xpm_${t}_fuzzer
  [ -x "$fuzzer" ] || { echo "no fuzz target '$t'" >&2; exit 2; }
  rm -rf "$out/artifacts/$t"
  mkdir -p "$out/corpus/$t" "$out/artifacts/$t" "$root/dev/fuzz/regressions/$t"
  extra=(-max_len=8192 -timeout=10 -rss_limit_mb=2048)
  [ "$t" = load ] && extra+=(-dict="$root/dev/fuzz/xpm.dict")
  # Room for a JPEG of many scans or a GIF of many blocks.
  [ "$t" = decode ] && extra=(-max_len=65536 -timeout=10 -rss_limit_mb=2048)
  # An image of 100 megapixels decodes and encodes in seconds, in a GB or
  # two under ASan: the tool's bounds keep it there, the fuzzer checks them.
  [ "$t" = decode_large ] && extra=(-max_len=65536 -timeout=60 -rss_limit_mb=3072)
  # The options are the input's last bytes: no seed is cut short.
  [ "$t" = convert ] && extra=(-max_len=65536 -timeout=10 -rss_limit_mb=2048)
  (
    set +e
    "$fuzzer" -max_total_time="$seconds" \
      -print_final_stats=1 -artifact_prefix="$out/artifacts/$t/" "${extra[@]}" \
      "$out/corpus/$t" "$out/seeds/$t" "$root/dev/fuzz/regressions/$t" >"$out/$t.log" 2>&1
    echo $? >"$out/$t.status"
  ) &
done
wait

status=0
printf '\n%-6s %12s %10s %8s %6s %6s %6s\n' target inputs seconds crashes leaks hangs status
for t in "${targets[@]}"; do
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/$t.log" | tail -1)
  time=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$out/$t.log" | tail -1)
  count() { find "$out/artifacts/$t" -name "$1-*" | wc -l; }
  crashes=$(($(count crash) + $(count oom) + $(count deadly)))
  leaks=$(count leak)
  hangs=$(($(count timeout) + $(count slow-unit)))
  code=$(cat "$out/$t.status")
  printf '%-6s %12s %10s %8s %6s %6s %6s\n' "$t" "${runs:-?}" "${time:-?}" "$crashes" "$leaks" "$hangs" "$code"
  for a in "$out/artifacts/$t"/*; do
    [ -f "$a" ] || continue
    cp "$a" "$root/dev/fuzz/regressions/$t/"
    echo "  kept $(basename "$a") in dev/fuzz/regressions/$t/"
  done
  if [ "$code" != 0 ] || [ $((crashes + leaks + hangs)) -ne 0 ]; then
    status=1
    echo "---- $t: end of the fuzzer's log ($out/$t.log)"
    grep -v -E '^#[0-9]+' "$out/$t.log" | tail -40
  fi
done

exit $status

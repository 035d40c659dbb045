#!/usr/bin/env bash
# Writes the seed corpora into DIR/load and DIR/save. Load: every XPM
# fixture and sample of the tree and the icon set's files up to 6 KB, each
# followed by the no-fault trailer, our small fixtures once more with each
# kind of fault, and the wide palette fixtures (any size) with their key
# index failing. Save: bitmap descriptions of every depth choice with
# every fault choice (see fuzz/targets.h for both layouts).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:?usage: make-seeds.sh DIR}
rm -rf "$dir"
mkdir -p "$dir/load" "$dir/save"

n=0
for f in "$root"/tests/fixtures/*/*.xpm "$root"/samples/*.xpm /usr/share/pixmaps/fvwm/*.xpm; do
  [ -f "$f" ] || continue
  [ "$(stat -c %s "$f")" -le 6144 ] || continue
  n=$((n + 1))
  { cat "$f"; printf '\0\0\0\0'; } >"$dir/load/$n-$(basename "$f")"
done
for f in "$root"/tests/fixtures/robustness/*.xpm; do
  b=$(basename "$f")
  { cat "$f"; printf '\002\000\000\001'; } >"$dir/load/alloc-$b"
  { cat "$f"; printf '\060\000\000\002'; } >"$dir/load/read-$b"
  { cat "$f"; printf '\001\000\000\003'; } >"$dir/load/putrow-$b"
done
# Wide palette files: a key index block failing, the first and the second.
for f in "$root"/tests/fixtures/robustness/wide*.xpm; do
  b=$(basename "$f")
  { cat "$f"; printf '\000\000\200\001'; } >"$dir/load/index1-$b"
  { cat "$f"; printf '\001\000\200\001'; } >"$dir/load/index2-$b"
done

hex() { printf '\\x%02x' "$1"; }
pattern=$dir/pattern
: >"$pattern"
for i in $(seq 0 767); do printf "$(hex $(((i * 37 + i / 7) % 256)))" >>"$pattern"; done
for depth in $(seq 0 15); do
  for fault in 0 5 6 7 8 9; do
    # depth, width, height, row order, colour count (2 bytes), name length,
    # name, fault, fault parameter; palette and pixels follow
    head="$(hex "$depth")\\x07\\x05$(hex $((depth % 3)))\\x00$(hex $((depth * 17 % 256)))\\x08logo.xpm$(hex "$fault")\\x02"
    { printf "$head"; cat "$pattern"; } >"$dir/save/d$depth-f$fault"
  done
done
rm "$pattern"
echo "seeds: $(ls "$dir/load" | wc -l) load, $(ls "$dir/save" | wc -l) save"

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
# Wide palette files with keys that repeat and keys that meet: 400 lines
# over 200 two-character keys, each key twice with two colours; and five-
# character keys that differ only in the top bit of byte 3 or only in
# byte 4.
chars='.#abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789'
{
  printf '/* XPM */\nstatic char *dups[] = {\n"8 4 400 2",\n'
  for i in $(seq 0 399); do
    k=$((i % 200))
    printf '"%s%s c #%02x%02x%02x",\n' "${chars:$((k % 64)):1}" "${chars:$((k / 64)):1}" \
      $((i % 256)) $((k * 7 % 256)) $((i / 2 % 256))
  done
  for r in 0 1 2 3; do
    printf '"'
    for x in $(seq 0 7); do k=$(((r * 53 + x * 29) % 200)); printf '%s%s' "${chars:$((k % 64)):1}" "${chars:$((k / 64)):1}"; done
    printf '"%s\n' "$([ $r -lt 3 ] && echo ,)"
  done
  printf '};\n'
} >"$dir/wide-dups.xpm"
{
  # Keys "ab" q, byte 3 and byte 4: \001 z, \201 z (the top bit of byte 3
  # alone differs) and \001 y (byte 4 alone).
  lo=$(printf '\001'); hi=$(printf '\201')
  printf '/* XPM */\nstatic char *meet[] = {\n"4 2 300 5",\n'
  for i in $(seq 0 99); do
    a=${chars:$((i % 64)):1}${chars:$((i / 64)):1}q
    printf '"%s c #%06x",\n"%s c #%06x",\n"%s c #%06x",\n' "$a${lo}z" $((i * 4099)) \
      "$a${hi}z" $((i * 4099 + 17)) "$a${lo}y" $((i * 4099 + 33))
  done
  printf '"..q%sz..q%sz..q%sy#.q%sz",\n"#.q%sy.#q%sz.#q%sy.#q%sz"\n};\n' \
    "$lo" "$hi" "$lo" "$hi" "$lo" "$lo" "$lo" "$hi"
} >"$dir/wide-meet.xpm"
# Each wide file: loaded as it is (and again with every key in one run),
# then a key index block failing, the first, second and third, hashed and
# with every key in one run.
for f in "$root"/tests/fixtures/robustness/wide*.xpm "$dir"/wide-dups.xpm "$dir"/wide-meet.xpm; do
  b=$(basename "$f")
  { cat "$f"; printf '\000\000\000\000'; } >"$dir/load/plain-$b"
  for n in 0 1 2; do
    { cat "$f"; printf "\\$(printf %03o $n)\\000\\200\\001"; } >"$dir/load/index$((n + 1))-$b"
    { cat "$f"; printf "\\$(printf %03o $n)\\000\\300\\001"; } >"$dir/load/onerun$((n + 1))-$b"
  done
done
rm "$dir"/wide-dups.xpm "$dir"/wide-meet.xpm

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

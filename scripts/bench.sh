#!/usr/bin/env bash
# Builds the benchmark and runs it, printing one table per target:
#   bash scripts/bench.sh [linux|windows|all] [xpmbench options]
# linux runs natively with libXpm as the peer; windows runs the mingw build
# under Wine in a private prefix (no libXpm there, so ours only).
# Options pass through to xpmbench, e.g. --runs 7, --only load,floor;
# --only instructions counts instructions under callgrind (linux only).
#   bash scripts/bench.sh convert [RUNS]
# times the Linux xpmtool against GraphicsMagick's gm convert, alternating
# in one run, and prints wall and byte ratios against their targets.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

target=all
case "${1:-}" in
  linux|windows|all|convert) target=$1; shift ;;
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

# The pictures of the convert part, made here: a smooth 2048 x 2048 one in
# 256 colours (a slow two-dimensional wave over a palette in colour order)
# and random pixels over the same palette.
make_pictures() {  # dir
  python3 - "$1" <<'PY'
import math, random, sys
d = sys.argv[1]
keys = [chr(0x23 + i // 90) + chr(0x23 + i % 90) for i in range(256)]
keys = [k.replace('\\', '!').replace('"', '~') for k in keys]
assert len(set(keys)) == 256
pal = ['#%02x%02x%02x' % (i, (i * 3) // 4 + 32, 255 - i) for i in range(256)]
def write(name, index):
    with open(f'{d}/{name}.xpm', 'w') as f:
        f.write('/* XPM */\nstatic char *%s[] = {\n"2048 2048 256 2",\n' % name)
        for k, c in zip(keys, pal):
            f.write('"%s c %s",\n' % (k, c))
        for y in range(2048):
            f.write('"' + ''.join(keys[index(x, y)] for x in range(2048)) + '",\n')
        f.write('};\n')
sx = [60 * math.sin(x / 150) for x in range(2048)]
cy = [60 * math.cos(y / 110) for y in range(2048)]
diag = [7 * math.sin(t / 23) for t in range(4096)]
write('smooth', lambda x, y: int(128 + sx[x] + cy[y] + diag[x + y]) % 256)
rng = random.Random(11)
write('random', lambda x, y: rng.randrange(256))
# RGB PNGs of 256 colours for the tool's palette index: random colours, and
# colours k * 541, a set that piles up in a hash keyed by the colour.
import struct, zlib
def rgb_png(name, colours):
    rng = random.Random(5)
    cols = [struct.pack('>I', c)[1:] for c in colours]
    rows = b''.join(b'\0' + b''.join(cols[rng.randrange(256)] for _ in range(2048))
                    for _ in range(2048))
    def chunk(t, data):
        return struct.pack('>I', len(data)) + t + data + struct.pack('>I', zlib.crc32(t + data))
    with open(f'{d}/{name}.png', 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 2048, 2048, 8, 2, 0, 0, 0))
                + chunk(b'IDAT', zlib.compress(rows, 1)) + chunk(b'IEND', b''))
rng = random.Random(13)
rgb_png('colours-random', rng.sample(range(1 << 24), 256))
rgb_png('colours-541', [k * 541 for k in range(256)])
PY
}

# Median of the wall seconds of a command's runs.
median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
wall() {  # command...: seconds
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f\n", b - a }' 
}

run_convert() {
  local runs=${1:-5}
  local dir=$root/build/bench-linux
  echo "==== convert: building in $dir" >&2
  cmake --preset linux -B "$dir" >/dev/null
  cmake --build "$dir" -j "$jobs" --target xpmtool VFXPM14s >/dev/null
  command -v gm >/dev/null || { echo "bench: gm (graphicsmagick) is missing" >&2; return 1; }
  local tool=$dir/bin/xpmtool work=$root/build/bench-convert
  mkdir -p "$work"
  [ -f "$work/pictures-3" ] || { make_pictures "$work" && touch "$work/pictures-3"; }
  # The icons that gm reads too (a few of them it refuses).
  local icons=() f
  if [ ! -f "$work/icons.txt" ]; then
    for f in /usr/share/pixmaps/fvwm/*.xpm; do
      gm identify "$f" >/dev/null 2>&1 && echo "$f"
    done >"$work/icons.txt"
  fi
  mapfile -t icons <"$work/icons.txt"
  # One thread for both: gm's OpenMP too.
  export OMP_NUM_THREADS=1
  "$tool" convert "$work/smooth.xpm" "$work/smooth.png" >/dev/null 2>&1
  local fails=0
  printf '%-26s %9s %9s %7s %7s %7s %7s\n' case "ours s" "gm s" time target bytes target
  one() {  # name, time target, byte target (- for none), our command, gm command; outputs
    local name=$1 ttarget=$2 btarget=$3 ours=$4 theirs=$5 ours_out=$6 gm_out=$7
    local a=() b=() i
    # Each run writes new files, as a first conversion does: replacing a
    # file costs the file system more than writing one.
    for ((i = 0; i < runs; i++)); do
      rm -f $ours_out
      a+=("$(wall bash -c "$ours")")
      rm -f $gm_out
      b+=("$(wall bash -c "$theirs")")
    done
    local ta tb
    ta=$(printf '%s\n' "${a[@]}" | median)
    tb=$(printf '%s\n' "${b[@]}" | median)
    local tr br=- ok=yes
    tr=$(awk -v a="$ta" -v b="$tb" 'BEGIN { print a / b }')
    if [ "$btarget" != - ]; then
      # shellcheck disable=SC2086 # globs of the outputs
      local sa sb
      sa=$(du -cb $ours_out | tail -n 1 | cut -f 1)
      sb=$(du -cb $gm_out | tail -n 1 | cut -f 1)
      br=$(awk -v a="$sa" -v b="$sb" 'BEGIN { print a / b }')
      awk -v r="$br" -v t="$btarget" 'BEGIN { exit !(r <= t) }' || ok=no
      br=$(printf '%.3f' "$br")
    fi
    awk -v r="$tr" -v t="$ttarget" 'BEGIN { exit !(r <= t) }' || ok=no
    printf '%-26s %9.3f %9.3f %7.2f %7s %7s %7s  %s\n' "$name" "$ta" "$tb" "$tr" "<=$ttarget" \
      "$br" "<=$btarget" "$([ $ok = yes ] && echo met || echo MISSED)"
    [ $ok = yes ] || fails=$((fails + 1))
  }
  one "smooth XPM to PNG" 0.5 1 "$tool convert $work/smooth.xpm $work/o-smooth.png" \
    "gm convert $work/smooth.xpm $work/g-smooth.png" "$work/o-smooth.png" "$work/g-smooth.png"
  one "random XPM to PNG" 0.5 1 "$tool convert $work/random.xpm $work/o-random.png" \
    "gm convert $work/random.xpm $work/g-random.png" "$work/o-random.png" "$work/g-random.png"
  one "smooth PNG to XPM" 0.67 - "$tool convert $work/smooth.png $work/o-back.xpm" \
    "gm convert $work/smooth.png $work/g-back.xpm" "$work/o-back.xpm" "$work/g-back.xpm"
  rm -rf "$work/o-icons" "$work/g-icons"
  mkdir -p "$work/o-icons" "$work/g-icons"
  one "fvwm icons (${#icons[@]}) to PNG" 0.7 1 \
    "$tool convert -j 1 --to png -o $work/o-icons ${icons[*]}" \
    "cd /usr/share/pixmaps/fvwm && gm mogrify -output-directory $work/g-icons -format png ${icons[*]##*/}" \
    "$work/o-icons/*.png" "$work/g-icons/*.png"
  # The palette index: crafted colours against random ones, ours alone.
  local r=() k=() i
  for ((i = 0; i < runs; i++)); do
    rm -f "$work/o-colours.xpm"
    r+=("$(wall "$tool" convert "$work/colours-random.png" "$work/o-colours.xpm")")
    rm -f "$work/o-colours.xpm"
    k+=("$(wall "$tool" convert "$work/colours-541.png" "$work/o-colours.xpm")")
  done
  local tr tk ratio
  tr=$(printf '%s\n' "${r[@]}" | median)
  tk=$(printf '%s\n' "${k[@]}" | median)
  ratio=$(awk -v a="$tk" -v b="$tr" 'BEGIN { print a / b }')
  local verdict=met
  awk -v r="$ratio" 'BEGIN { exit !(r <= 2) }' || { verdict=MISSED; fails=$((fails + 1)); }
  printf '%-26s %9.3f %9.3f %7.2f %7s %7s %7s  %s\n' "RGB PNG to XPM, k*541" "$tk" "$tr" \
    "$ratio" "<=2" - - "$verdict (against random colours)"
  if [ $fails -eq 0 ]; then echo "convert: every target met"; else echo "convert: $fails missed"; fi
  [ $fails -eq 0 ]
}

status=0
if [ "$target" = convert ]; then run_convert "$@" || status=1; fi
if [ "$target" = linux ] || [ "$target" = all ]; then run_linux "$@" || status=1; fi
if [ "$target" = windows ] || [ "$target" = all ]; then run_windows "$@" || status=1; fi
exit $status

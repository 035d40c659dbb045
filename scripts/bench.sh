#!/usr/bin/env bash
# Builds the benchmark and runs it, printing one table per target:
#   bash scripts/bench.sh [linux|windows|all] [xpmbench options]
# linux runs natively with libXpm as the peer; windows runs the mingw build
# under Wine in a private prefix (no libXpm there, so ours only).
# Options pass through to xpmbench, e.g. --runs 25 (pairs), --only load,floor;
# --only save times fltSave and the kernel's portable save (KrnSaveXpm)
# against libXpm's write; --only instructions counts instructions under
# callgrind (linux only).
#   bash scripts/bench.sh convert [RUNS]
# times the Linux xpmtool against GraphicsMagick's gm convert in alternating
# pairs (9 by default), and prints wall ratios (the median of the pairs'
# ratios, with their middle half) and byte ratios against their targets; the
# to-XPM rows (RGBA icons, a photo, Breeze's SVG icons at 48 pixels) also
# the PSNR of the visible pixels.
#   bash scripts/bench.sh reduce [RUNS]
# reduces the large real icons (Adwaita's 256 and 512 pixels, Oxygen's
# 256) with more colours than a palette holds, against gm and ImageMagick
# (dev/bench/reduce_bench.py): time, colours used, PSNR read back.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

target=all
case "${1:-}" in
  linux|windows|all|convert|reduce) target=$1; shift ;;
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
# 256 colours (a slow two-dimensional wave over a palette in colour order),
# the same at 256 x 256, and random pixels over the same palette.
make_pictures() {  # dir
  python3 - "$1" <<'PY'
import math, random, sys
d = sys.argv[1]
keys = [chr(0x23 + i // 90) + chr(0x23 + i % 90) for i in range(256)]
keys = [k.replace('\\', '!').replace('"', '~') for k in keys]
assert len(set(keys)) == 256
pal = ['#%02x%02x%02x' % (i, (i * 3) // 4 + 32, 255 - i) for i in range(256)]
def write(name, index, side=2048):
    with open(f'{d}/{name}.xpm', 'w') as f:
        f.write('/* XPM */\nstatic char *%s[] = {\n"%d %d 256 2",\n' % (name, side, side))
        for k, c in zip(keys, pal):
            f.write('"%s c %s",\n' % (k, c))
        for y in range(side):
            f.write('"' + ''.join(keys[index(x, y)] for x in range(side)) + '",\n')
        f.write('};\n')
sx = [60 * math.sin(x / 150) for x in range(2048)]
cy = [60 * math.cos(y / 110) for y in range(2048)]
diag = [7 * math.sin(t / 23) for t in range(4096)]
write('smooth', lambda x, y: int(128 + sx[x] + cy[y] + diag[x + y]) % 256)
# The same wave at 256 x 256, every 8th pixel: a small smooth picture.
write('smooth-256', lambda x, y: int(128 + sx[x * 8] + cy[y * 8] + diag[x * 8 + y * 8]) % 256, 256)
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

# The pictures of the to-XPM rows, from Pillow (python3-pil): the fvwm
# icons made RGBA with soft edges (each pixel's alpha the share of opaque
# pixels around it, a transparent one taking a neighbour's colour), from
# the PNGs the tool made of them; and a 1920 x 1080 photo-like picture, a
# noisy two-way gradient.
make_rgba_pictures() {  # dir, icon PNGs...
  /usr/bin/python3 - "$@" <<'PY'
import math, os, random, sys
from PIL import Image
d = sys.argv[1]
os.makedirs(d + '/rgba-icons', exist_ok=True)
for path in sys.argv[2:]:
    im = Image.open(path).convert('RGBA')
    w, h = im.size
    src = im.load()
    out = Image.new('RGBA', (w, h))
    dst = out.load()
    for y in range(h):
        for x in range(w):
            n, near = 0, None
            for dy in (-1, 0, 1):
                for dx in (-1, 0, 1):
                    u, v = x + dx, y + dy
                    if 0 <= u < w and 0 <= v < h and src[u, v][3]:
                        n += 1
                        near = src[u, v]
            r, g, b, a = src[x, y]
            if not a and near:
                r, g, b = near[:3]
            dst[x, y] = (r, g, b, n * 255 // 9)
    out.save(d + '/rgba-icons/' + os.path.basename(path))
rng = random.Random(7)
w, h = 1920, 1080
im = Image.new('RGB', (w, h))
px = im.load()
for y in range(h):
    for x in range(w):
        r = int(128 + 100 * math.sin(x / 97.0) + rng.randint(-12, 12))
        g = int(128 + 100 * math.cos(y / 61.0) + rng.randint(-12, 12))
        px[x, y] = (max(0, min(255, r)), max(0, min(255, g)), (x + y) * 255 // (w + h))
im.save(d + '/photo.png')
PY
}

# PSNR of XPM files against their sources over the visible pixels (alpha
# at least 128), all files together, each XPM read by GraphicsMagick.
psnr() {  # source dir, xpm dir
  /usr/bin/python3 - "$@" <<'PY'
import math, os, subprocess, sys
from PIL import Image
src, xpm = sys.argv[1:3]
se, n = 0, 0
for name in sorted(os.listdir(src)):
    if not name.endswith('.png'):
        continue
    a = Image.open(os.path.join(src, name)).convert('RGBA').tobytes()
    read = subprocess.run(['gm', 'convert', os.path.join(xpm, name[:-4] + '.xpm'), '-depth', '8',
                           'RGBA:-'], capture_output=True)
    if read.returncode != 0:  # gm refuses an XPM of its own: counted as nothing
        continue
    b = read.stdout
    if len(a) != len(b):  # drawn at another size by one of them: not comparable
        continue
    for i in range(0, len(a), 4):
        if a[i + 3] < 128:
            continue
        for k in range(3):
            d = a[i + k] - b[i + k]
            se += d * d
        n += 3
print('%.2f' % (10 * math.log10(255 * 255 / (se / n)) if se else 99.0))
PY
}

# Median of the wall seconds of a command's runs.
median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
# A target's ratio, as xpmbench takes it: from "a b" lines, one a pair
# timed a moment apart, the median of a / b, its first and third
# quartiles and the count of pairs: "median low high pairs".
paired() {
  awk '{ printf "%.9f\n", $1 / $2 }' | sort -g | awk '
    function q(p,   at, lo) {
      at = p * (NR - 1) + 1; lo = int(at)
      return lo >= NR ? v[NR] : v[lo] + (at - lo) * (v[lo + 1] - v[lo])
    }
    { v[NR] = $1 }
    END { printf "%.4f %.4f %.4f %d\n", q(0.5), q(0.25), q(0.75), NR }'
}
# Two commands' seconds in alternating pairs, the order turned each pair:
# "a b" lines. Each command's outputs are removed before it runs.
alternate() {  # runs, our command, our outputs, their command, their outputs
  local runs=$1 ours=$2 ours_out=$3 theirs=$4 theirs_out=$5 i a b
  for ((i = 0; i < runs; i++)); do
    if ((i % 2 == 0)); then
      rm -f $ours_out
      a=$(wall bash -c "$ours")
      rm -f $theirs_out
      b=$(wall bash -c "$theirs")
    else
      rm -f $theirs_out
      b=$(wall bash -c "$theirs")
      rm -f $ours_out
      a=$(wall bash -c "$ours")
    fi
    echo "$a $b"
  done
}
wall() {  # command...: seconds
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f\n", b - a }' 
}

run_convert() {
  local runs=${1:-9}
  local dir=$root/build/bench-linux
  echo "==== convert: building in $dir" >&2
  cmake --preset linux -B "$dir" >/dev/null
  cmake --build "$dir" -j "$jobs" --target xpmtool VFXPM14s >/dev/null
  command -v gm >/dev/null || { echo "bench: gm (graphicsmagick) is missing" >&2; return 1; }
  local tool=$dir/bin/xpmtool work=$root/build/bench-convert
  mkdir -p "$work"
  [ -f "$work/pictures-4" ] || { make_pictures "$work" && touch "$work/pictures-4"; }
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
    # Each run writes new files, as a first conversion does: replacing a
    # file costs the file system more than writing one.
    local times ta tb tr lo hi n spread
    times=$(alternate "$runs" "$ours" "$ours_out" "$theirs" "$gm_out")
    ta=$(cut -d ' ' -f 1 <<<"$times" | median)
    tb=$(cut -d ' ' -f 2 <<<"$times" | median)
    read -r tr lo hi n < <(paired <<<"$times")
    spread=$(printf '(%.2f-%.2f, %d pairs)' "$lo" "$hi" "$n")
    local br=- ok=yes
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
    printf '%-26s %9.3f %9.3f %7.2f %7s %7s %7s  %s %s\n' "$name" "$ta" "$tb" "$tr" "<=$ttarget" \
      "$br" "<=$btarget" "$([ $ok = yes ] && echo met || echo MISSED)" "$spread"
    [ $ok = yes ] || fails=$((fails + 1))
  }
  one "smooth XPM to PNG" 0.5 1 "$tool convert $work/smooth.xpm $work/o-smooth.png" \
    "gm convert $work/smooth.xpm $work/g-smooth.png" "$work/o-smooth.png" "$work/g-smooth.png"
  # Small: the two programs' start is most of it, as with the icons.
  one "smooth 256x256 XPM to PNG" 0.7 1 "$tool convert $work/smooth-256.xpm $work/o-small.png" \
    "gm convert $work/smooth-256.xpm $work/g-small.png" "$work/o-small.png" "$work/g-small.png"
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
  # To XPM, against gm: time, bytes and PSNR of the visible pixels.
  if [ ! -f "$work/rgba-2" ]; then
    rm -rf "$work/icon-pngs" && mkdir -p "$work/icon-pngs"
    "$tool" convert -j 4 --to png -o "$work/icon-pngs" "${icons[@]}" >/dev/null 2>&1
    make_rgba_pictures "$work" "$work"/icon-pngs/*.png && touch "$work/rgba-2"
  fi
  mkdir -p "$work/photo-src" && cp "$work/photo.png" "$work/photo-src/photo.png"
  to_xpm() {  # name, source dir, our command, gm command, our dir, gm dir
    local name=$1 src=$2 ours=$3 theirs=$4 od=$5 gd=$6
    rm -rf "$od" "$gd"
    mkdir -p "$od" "$gd"
    local times ta tb tr lo hi n sa sb br pa pb ok=yes
    times=$(alternate "$runs" "$ours" "$od/*.xpm" "$theirs" "$gd/*.xpm")
    ta=$(cut -d ' ' -f 1 <<<"$times" | median)
    tb=$(cut -d ' ' -f 2 <<<"$times" | median)
    read -r tr lo hi n < <(paired <<<"$times")
    sa=$(du -cb "$od"/*.xpm | tail -n 1 | cut -f 1)
    sb=$(du -cb "$gd"/*.xpm | tail -n 1 | cut -f 1)
    br=$(awk -v a="$sa" -v b="$sb" 'BEGIN { print a / b }')
    pa=$(psnr "$src" "$od")
    pb=$(psnr "$src" "$gd")
    awk -v r="$tr" 'BEGIN { exit !(r <= 0.5) }' || ok=no
    awk -v r="$br" 'BEGIN { exit !(r <= 1) }' || ok=no
    awk -v a="$pa" -v b="$pb" 'BEGIN { exit !(a >= b) }' || ok=no
    printf '%-26s %9.3f %9.3f %7.2f %7s %7.3f %7s  PSNR %s dB against %s (>=)  %s (%.2f-%.2f, %d pairs)\n' \
      "$name" "$ta" "$tb" "$tr" "<=0.5" "$br" "<=1" "$pa" "$pb" \
      "$([ $ok = yes ] && echo met || echo MISSED)" "$lo" "$hi" "$n"
    [ $ok = yes ] || fails=$((fails + 1))
  }
  local rgba=("$work"/rgba-icons/*.png)
  to_xpm "RGBA icons (${#rgba[@]}) to XPM" "$work/rgba-icons" \
    "$tool convert -j 1 --to xpm -o $work/o-rgba ${rgba[*]}" \
    "cd $work/rgba-icons && gm mogrify -output-directory $work/g-rgba -format xpm ${rgba[*]##*/}" \
    "$work/o-rgba" "$work/g-rgba"
  to_xpm "1920x1080 photo to XPM" "$work/photo-src" \
    "$tool convert $work/photo.png $work/o-photo/photo.xpm" \
    "gm convert $work/photo.png $work/g-photo/photo.xpm" "$work/o-photo" "$work/g-photo"
  # SVG icons to XPM at 48 pixels: a sample of the Breeze theme, those gm
  # reads, each drawn at 48 by both (gm renders at the icon's own size and
  # resizes). PSNR of the visible pixels against rsvg-convert's drawing.
  if [ ! -f "$work/svg-3" ] && [ -d /usr/share/icons/breeze ]; then
    rm -rf "$work/svg-icons" "$work/svg-ref" && mkdir -p "$work/svg-icons" "$work/svg-ref"
    local n=0
    while read -r f; do
      n=$((n + 1))
      local name
      name=$(printf 'b%03d-%s' "$n" "${f##*/}")
      gm convert "$f" -resize 48x48 "$work/svg-probe.xpm" >/dev/null 2>&1 || continue
      cp "$f" "$work/svg-icons/$name"
      rsvg-convert -a -w 48 -h 48 "$f" >"$work/svg-ref/${name%.svg}.png"
    done < <(find /usr/share/icons/breeze -name '*.svg' -type f | sort | awk 'NR % 25 == 0')
    rm -f "$work/svg-probe.xpm"
    touch "$work/svg-3"
  fi
  local svgs=("$work"/svg-icons/*.svg)
  if [ -f "${svgs[0]}" ]; then
    rm -rf "$work/o-svg" "$work/g-svg" && mkdir -p "$work/o-svg" "$work/g-svg"
    local svgtimes ta tb tr lo hi n pa pb sverdict=met
    svgtimes=$(alternate "$runs" "$tool convert -j 1 --to xpm --size 48 -o $work/o-svg ${svgs[*]}" \
      "$work/o-svg/*.xpm" \
      "cd $work/svg-icons && gm mogrify -output-directory $work/g-svg -resize 48x48 -format xpm ${svgs[*]##*/}" \
      "$work/g-svg/*.xpm")
    ta=$(cut -d ' ' -f 1 <<<"$svgtimes" | median)
    tb=$(cut -d ' ' -f 2 <<<"$svgtimes" | median)
    read -r tr lo hi n < <(paired <<<"$svgtimes")
    pa=$(psnr "$work/svg-ref" "$work/o-svg")
    pb=$(psnr "$work/svg-ref" "$work/g-svg")
    awk -v r="$tr" 'BEGIN { exit !(r <= 0.5) }' || { sverdict=MISSED; fails=$((fails + 1)); }
    printf '%-26s %9.3f %9.3f %7.2f %7s %7s %7s  PSNR %s dB against gm %s (librsvg the reference)  %s (%.2f-%.2f, %d pairs)\n' \
      "SVG icons (${#svgs[@]}) to XPM at 48" "$ta" "$tb" "$tr" "<=0.5" - - "$pa" "$pb" "$sverdict" "$lo" "$hi" "$n"
  fi
  # The palette index: crafted colours against random ones, ours alone.
  local times tr tk ratio lo hi n
  times=$(alternate "$runs" "$tool convert $work/colours-541.png $work/o-colours.xpm" \
    "$work/o-colours.xpm" "$tool convert $work/colours-random.png $work/o-colours.xpm" \
    "$work/o-colours.xpm")
  tk=$(cut -d ' ' -f 1 <<<"$times" | median)
  tr=$(cut -d ' ' -f 2 <<<"$times" | median)
  read -r ratio lo hi n < <(paired <<<"$times")
  local verdict=met
  awk -v r="$ratio" 'BEGIN { exit !(r <= 2) }' || { verdict=MISSED; fails=$((fails + 1)); }
  printf '%-26s %9.3f %9.3f %7.2f %7s %7s %7s  %s (%.2f-%.2f, %d pairs; against random colours)\n' \
    "RGB PNG to XPM, k*541" "$tk" "$tr" "$ratio" "<=2" - - "$verdict" "$lo" "$hi" "$n"
  if [ $fails -eq 0 ]; then echo "convert: every target met"; else echo "convert: $fails missed"; fi
  [ $fails -eq 0 ]
}

run_reduce() {
  local runs=${1:-3}
  local dir=$root/build/bench-linux
  echo "==== reduce: building in $dir" >&2
  cmake --preset linux -B "$dir" >/dev/null
  cmake --build "$dir" -j "$jobs" --target xpmtool VFXPM14s >/dev/null
  local icons=()
  mapfile -t icons < <(find /usr/share/icons/Adwaita/256x256 /usr/share/icons/Adwaita/512x512 \
    /usr/share/icons/oxygen/base/256x256 -name '*.png' -type f 2>/dev/null | sort)
  /usr/bin/python3 dev/bench/reduce_bench.py --tool "$dir/bin/xpmtool" --work "$root/build/bench-reduce" \
    --runs "$runs" --show application-x-addon.png "${icons[@]}"
}

status=0
if [ "$target" = convert ]; then run_convert "$@" || status=1; fi
if [ "$target" = reduce ]; then run_reduce "$@" || status=1; fi
if [ "$target" = linux ] || [ "$target" = all ]; then run_linux "$@" || status=1; fi
if [ "$target" = windows ] || [ "$target" = all ]; then run_windows "$@" || status=1; fi
exit $status

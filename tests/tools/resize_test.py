#!/usr/bin/env python3
"""Alpha at resized edges, against Pillow's premultiplied resize.

A red disc and a blue alpha ramp on pixels that are fully transparent but
green: a resize that does not premultiply pulls that green into the
disc's soft edge. xpmtool's Catmull-Rom is held to Pillow's BICUBIC (the
same kernel; Pillow resizes RGBA premultiplied) within a stated
tolerance, and the XPM road (PNG to XPM to PNG, and XPM in) gives the
same pixels as PNG to PNG.

    resize_test.py TOOL [RUNNER]
"""
import os
import subprocess
import sys
import tempfile

from PIL import Image

# The two resamplers differ where Catmull-Rom overshoots at a hard edge:
# Pillow clamps colour and alpha apart, stb divides the overshoot out. So
# downscaled, premultiplied channels may differ by up to 16 levels at
# single pixels and alpha by 10; enlarged, where the overshoot is wider,
# 32 and 24; on average by at most 1 level either way.
SIZES = [((24, 16), 16, 10), ((40, 27), 16, 10), ((13, 9), 16, 10), ((150, 100), 32, 24)]
MAX_MEAN = 1.0

tool = sys.argv[1]
cmd = [sys.argv[2], tool] if len(sys.argv) > 2 else [tool]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def run(*args):
    done = subprocess.run(cmd + ["convert", "-q", "-f"] + list(args), capture_output=True,
                          stdin=subprocess.DEVNULL)
    check(done.returncode == 0, "%s: %s" % (" ".join(args), done.stderr.decode()))


def pixels(path):
    im = Image.open(path).convert("RGBA")
    return im.size, list(im.getdata())


with tempfile.TemporaryDirectory(prefix="xpmtool-resize-") as work:
    def at(name):
        return os.path.join(work, name)

    W, H = 96, 64
    src = Image.new("RGBA", (W, H))
    for y in range(H):
        for x in range(W):
            if (x - 40) ** 2 + (y - 30) ** 2 < 22 ** 2:
                p = (230, 40, 20, 255)
            elif x > 70:
                p = (20, 60, 220, round(255 * y / (H - 1)))
            else:
                p = (0, 255, 0, 0)
            src.putpixel((x, y), p)
    src.save(at("in.png"))
    run("--byte-code", at("in.png"), at("in.xpm"))  # 32-bit byte-code layout: every pixel kept

    for size, max_premultiplied, max_alpha in SIZES:
        arg = "%dx%d" % size
        run("--resize", arg, at("in.png"), at("out.png"))
        got_size, got = pixels(at("out.png"))
        check(got_size == size, "%s: %s" % (arg, got_size))
        if got_size != size:
            continue
        ref = list(src.resize(size, Image.BICUBIC).getdata())
        worst = worst_alpha = total = 0
        for g, r in zip(got, ref):
            worst_alpha = max(worst_alpha, abs(g[3] - r[3]))
            for c in range(3):
                d = abs(g[c] * g[3] - r[c] * r[3]) / 255
                worst = max(worst, d)
                total += d
        mean = total / (3 * len(got))
        print("%s: premultiplied within %.1f (mean %.2f), alpha within %d of Pillow"
              % (arg, worst, mean, worst_alpha))
        check(worst <= max_premultiplied and worst_alpha <= max_alpha and mean <= MAX_MEAN,
              "%s: premultiplied %.1f, alpha %d, mean %.2f" % (arg, worst, worst_alpha, mean))
        # No green from the transparent pixels in any visible edge pixel,
        # and the disc's edge is as red as its middle.
        for (x, y), g in zip(((i % size[0], i // size[0]) for i in range(len(got))), got):
            if g[3] >= 16:
                check(g[1] <= 70, "%s: green bled into (%d, %d): %s" % (arg, x, y, g))
            if 16 <= g[3] < 255 and x * W / size[0] < 66:
                check(g[0] >= 200, "%s: a darkened edge at (%d, %d): %s" % (arg, x, y, g))

        # The same through XPM, out and in, where --byte-code keeps every
        # alpha level.
        run("--byte-code", "--resize", arg, at("in.png"), at("out.xpm"))
        run(at("out.xpm"), at("back.png"))
        check(pixels(at("back.png")) == (size, got), "%s: PNG to XPM is not PNG to PNG" % arg)
        run("--resize", arg, at("in.xpm"), at("from-xpm.png"))
        check(pixels(at("from-xpm.png")) == (size, got), "%s: XPM in is not PNG in" % arg)
        # A palette XPM is made after the resize: None where the resized
        # alpha is below the threshold, opaque elsewhere.
        run("--resize", arg, at("in.png"), at("palette.xpm"))
        run(at("palette.xpm"), at("palette.png"))
        back_size, back = pixels(at("palette.png"))
        check(back_size == size and [p[3] for p in back] == [255 if g[3] >= 128 else 0 for g in got],
              "%s: the palette XPM's None pixels are not the resized alpha below 128" % arg)

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)

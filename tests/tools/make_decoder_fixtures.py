#!/usr/bin/python3
"""Writes tests/fixtures/decoders/: real icons (Debian's fvwm-icons) through
Pillow into each format the tool reads, with the pixels Pillow decodes from
each file as raw RGBA beside it (NAME.rgba, width and height in NAME's
header), and the small crafted files of the decoders' table. Run again only
to change them: the files are kept in the repository.
    /usr/bin/python3 tests/tools/make_decoder_fixtures.py  (Debian's python3-pil)"""
import io
import os
import struct
import subprocess

from PIL import Image

here = os.path.dirname(os.path.abspath(__file__))
out = os.path.join(here, "..", "fixtures", "decoders")
os.makedirs(out, exist_ok=True)


def write(name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)


def expected(name):
    # The pixels as Pillow reads the file back, first frame composed as RGBA.
    im = Image.open(os.path.join(out, name))
    write(name + ".rgba", im.convert("RGBA").tobytes())


icons = "/usr/share/pixmaps/fvwm"


def icon(name):
    # Pillow reads only some XPMs: GraphicsMagick hands them over as PNG.
    png = subprocess.run(["gm", "convert", os.path.join(icons, name), "png:-"],
                         check=True, capture_output=True).stdout
    return Image.open(io.BytesIO(png)).convert("RGBA")


colour = icon("mini.calc.xpm")
shaped = icon("mini.bomb.xpm")
rgb = colour.convert("RGB")

for name, im, fmt, opts in [
    ("icon.bmp", rgb, "BMP", {}),
    ("icon.tga", rgb, "TGA", {}),
    ("icon-rle.tga", shaped, "TGA", {"compression": "tga_rle"}),
    ("icon.ppm", rgb, "PPM", {}),
    ("icon.pgm", rgb.convert("L"), "PPM", {}),
    ("icon.jpg", rgb, "JPEG", {"quality": 90}),
    ("icon-progressive.jpg", rgb, "JPEG", {"quality": 90, "progressive": True}),
    ("icon-grey.jpg", rgb.convert("L"), "JPEG", {"quality": 90}),
    ("icon.gif", shaped.convert("P", palette=Image.ADAPTIVE, colors=255), "GIF", {}),
    ("icon.png", shaped, "PNG", {}),
]:
    buf = io.BytesIO()
    im.save(buf, fmt, **opts)
    write(name, buf.getvalue())
    expected(name)

# A GIF with a transparent index: the shaped icon's clear pixels.
p = shaped.convert("RGB").quantize(colors=200)
mask = [a < 128 for a in shaped.getchannel("A").getdata()]
data = [200 if m else v for v, m in zip(p.getdata(), mask)]
p.putdata(data)
buf = io.BytesIO()
p.save(buf, "GIF", transparency=200)
write("icon-clear.gif", buf.getvalue())
expected("icon-clear.gif")

# 16-bit samples: 2 x 2, scaled to 8 bits by v * 255 / maxval, rounded.
write("wide.pgm", b"P5\n2 2\n65535\n" + struct.pack(">4H", 0, 257, 32896, 65535))
write("wide.ppm", b"P6\n2 1\n1000\n" + struct.pack(">6H", 0, 500, 1000, 1000, 2, 999))

# Crafted: each refused with a message, none with a signal.
write("zero-width.pgm", b"P5 0 1 255\n")  # 11 bytes
bmp_info = struct.pack("<IiiHHIIiiII", 40, 0, 1, 1, 24, 0, 4, 2835, 2835, 0, 0)
write("zero-width.bmp", b"BM" + struct.pack("<IHHI", 58, 0, 0, 54) + bmp_info + b"\0" * 4)  # 58
# 4 x 4, 24 bits: 64 bytes of rows promised, 16 given.
bmp_info = struct.pack("<IiiHHIIiiII", 40, 4, 4, 1, 24, 0, 64, 2835, 2835, 0, 0)
write("short.bmp", b"BM" + struct.pack("<IHHI", 118, 0, 0, 54) + bmp_info + b"\x40" * 16)
# Top-down (height -3): rows red, green, blue from the top, 4 pixels each.
bmp_info = struct.pack("<IiiHHIIiiII", 40, 4, -3, 1, 24, 0, 36, 2835, 2835, 0, 0)
rows = b"".join(bytes(bgr) * 4 for bgr in [(0, 0, 255), (0, 255, 0), (255, 0, 0)])
write("top-down.bmp", b"BM" + struct.pack("<IHHI", 54 + 36, 0, 0, 54) + bmp_info + rows)
tga = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, 4, 4, 24, 0)
write("short.tga", tga + b"\x80" * 20)  # 48 bytes of pixels promised
tga = struct.pack("<BBBHHBHHHHBB", 0, 0, 10, 0, 0, 0, 0, 0, 4, 4, 24, 0)
write("short-rle.tga", tga + b"\x87\x10\x20\x30" + b"\x03" + b"\x50" * 6)  # 8 + 4 of 16 pixels

# JPEG: a Huffman table whose counts sum past 256 (the first DHT's last
# two counts raised).
jpg = bytearray(open(os.path.join(out, "icon.jpg"), "rb").read())
dht = jpg.index(b"\xff\xc4")
jpg[dht + 5 + 14] = 200
jpg[dht + 5 + 15] = 200
write("huffman-past-256.jpg", bytes(jpg))

# GIF: a 13377 x 13377 screen with one 1 x 1 frame, 35 bytes.
write("big-screen.gif", b"GIF89a" + struct.pack("<HHBBB", 13377, 13377, 0x80, 0, 0) +
      b"\0\0\0\xff\xff\xff" + b"\x2c" + struct.pack("<HHHHB", 0, 0, 1, 1, 0) +
      b"\x02\x02\x44\x01\x00\x3b")

# Palettes that the pixels index past, and TGA fields stb ignores; the
# pixels Pillow reads beside each, but black for an index past the
# palette (Pillow shows grey i there, from its default palette).


def expected_within(name, entries):
    im = Image.open(os.path.join(out, name))
    indices = list(im.getdata())
    rgba = bytearray(im.convert("RGBA").tobytes())
    for k, i in enumerate(indices):
        if i >= entries:
            rgba[k * 4:k * 4 + 4] = b"\0\0\0\xff"
    write(name + ".rgba", bytes(rgba))


# 8 bits, 16 x 8, two entries, indices 0 to 255: 190 bytes.
bmp_info = struct.pack("<IiiHHIIiiII", 40, 16, 8, 1, 8, 0, 128, 2835, 2835, 2, 2)
write("palette-past.bmp", b"BM" + struct.pack("<IHHI", 190, 0, 0, 62) + bmp_info +
      b"\x00\x00\xff\x00" + b"\xff\x00\x00\x00" + bytes((i * 37) % 256 for i in range(128)))
expected_within("palette-past.bmp", 2)
# 4 bits, 8 x 4, one entry, indices 0 to 15.
bmp_info = struct.pack("<IiiHHIIiiII", 40, 8, 4, 1, 4, 0, 16, 2835, 2835, 1, 1)
write("palette-one.bmp", b"BM" + struct.pack("<IHHI", 74, 0, 0, 58) + bmp_info +
      b"\x20\x80\xe0\x00" + bytes(((2 * i) % 16) << 4 | ((2 * i + 1) % 16) for i in range(16)))
expected_within("palette-one.bmp", 1)
# A colour map of 4 entries from index 5, 8 x 2 pixels of indices 0 to 15.
tga = struct.pack("<BBBHHBHHHHBB", 0, 1, 1, 5, 4, 24, 0, 0, 8, 2, 8, 0x20)
write("map-from-5.tga", tga + b"\x00\x00\xff" + b"\x00\xff\x00" + b"\xff\x00\x00" +
      b"\xff\xff\xff" + bytes(range(16)))
expected_within("map-from-5.tga", 5 + 4)
# A colour map of 2 entries, run-length encoded indices up to 255.
tga = struct.pack("<BBBHHBHHHHBB", 0, 1, 9, 0, 2, 24, 0, 0, 4, 2, 8, 0x20)
write("map-past.tga", tga + b"\x10\x20\x30" + b"\x40\x50\x60" +
      b"\x03" + bytes([0, 1, 2, 255]) + b"\x83\x80")
expected_within("map-past.tga", 2)
# Right to left, from the bottom and from the top: 3 x 2 of six colours.
six = b"".join(bytes(c) for c in [(0, 0, 255), (0, 255, 0), (255, 0, 0),
                                  (0, 255, 255), (255, 0, 255), (255, 255, 0)])
for name, descriptor in [("right-to-left.tga", 0x10), ("right-to-left-top.tga", 0x30)]:
    write(name, struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, 3, 2, 24, descriptor) + six)
    expected(name)

# JPEG: 500 scans over an 8000 x 8000 grey frame (a million blocks each),
# their data left out: refused from its markers, before any decoding.
sos = b"\xff\xda" + struct.pack(">HB", 8, 1) + b"\x01\x00" + b"\x00\x00\x00" + b"\x00"
write("scans-500.jpg", b"\xff\xd8" + b"\xff\xc2" + struct.pack(">HBHHB", 11, 8, 8000, 8000, 1) +
      b"\x01\x11\x00" + sos * 500 + b"\xff\xd9")

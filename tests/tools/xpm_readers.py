#!/usr/bin/python3
# Reads an XPM with another program's reader and writes its pixels as raw
# RGBA (8 bits a channel, rows top first): xpm_readers.py READER IN OUT.
# READER: gm (GraphicsMagick), im (ImageMagick), gdk (GdkPixbuf), pil
# (Pillow), ppm (netpbm's xpmtoppm, its transparency mask through
# --alphaout). Prints "W H"; fails (status 1, the reader's words) when the
# reader refuses the file.
import os
import subprocess
import sys
import tempfile


def run(cmd):
    done = subprocess.run(cmd, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit("refused: " + done.stderr.strip())


def netpbm(data):
    """A P4, P5 or P6 image of maxval 255 (or a bitmap): its kind, size and
    samples, 0 to 255 (a bitmap's black, 1, is 0)."""
    fields, at = [], 0
    while len(fields) < (3 if data[:2] == b"P4" else 4):
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        start = at
        while not data[at:at + 1].isspace():
            at += 1
        fields.append(data[start:at])
    kind, w, h = fields[0], int(fields[1]), int(fields[2])
    body = data[at + 1:]
    if kind == b"P4":
        stride = (w + 7) // 8
        samples = bytes(0 if body[y * stride + x // 8] >> (7 - x % 8) & 1 else 255
                        for y in range(h) for x in range(w))
    else:
        if int(fields[3]) != 255:
            sys.exit("refused: maxval " + fields[3].decode())
        samples = body[:w * h * (3 if kind == b"P6" else 1)]
    return kind, w, h, samples


def main():
    reader, path, out = sys.argv[1:4]
    if reader in ("gm", "im"):
        tool = ["gm", "convert"] if reader == "gm" else ["convert-im6.q16"]
        run(tool + [path, "-depth", "8", "RGBA:" + out])
        ident = ["gm", "identify", "-format", "%w %h", path] if reader == "gm" else [
            "identify-im6.q16", "-format", "%w %h", path]
        size = subprocess.run(ident, capture_output=True, text=True, check=True).stdout.split()
        print(size[0], size[1])
    elif reader == "gdk":
        import gi
        gi.require_version("GdkPixbuf", "2.0")
        from gi.repository import GdkPixbuf
        try:
            pixbuf = GdkPixbuf.Pixbuf.new_from_file(path)
        except Exception as e:  # GLib.Error
            sys.exit("refused: " + str(e))
        w, h, stride = pixbuf.get_width(), pixbuf.get_height(), pixbuf.get_rowstride()
        n = pixbuf.get_n_channels()
        data = pixbuf.get_pixels()
        rgba = bytearray()
        for y in range(h):
            row = data[y * stride:y * stride + w * n]
            for x in range(w):
                px = row[x * n:x * n + n]
                rgba += bytes(px[:3]) + (bytes(px[3:4]) if n == 4 else b"\xff")
        open(out, "wb").write(rgba)
        print(w, h)
    elif reader == "pil":
        from PIL import Image
        try:
            image = Image.open(path)
            image.load()
        except Exception as e:
            sys.exit("refused: " + str(e))
        open(out, "wb").write(image.convert("RGBA").tobytes())
        print(image.size[0], image.size[1])
    elif reader == "ppm":
        with tempfile.TemporaryDirectory() as folder:
            alpha = os.path.join(folder, "alpha")
            done = subprocess.run(["xpmtoppm", "--alphaout=" + alpha, path], capture_output=True)
            if done.returncode != 0:
                sys.exit("refused: " + done.stderr.decode(errors="replace").strip())
            _, w, h, rgb = netpbm(done.stdout)
            _, _, _, mask = netpbm(open(alpha, "rb").read())
        rgba = bytearray()
        for i in range(w * h):
            rgba += rgb[3 * i:3 * i + 3] + bytes([mask[i]])
        open(out, "wb").write(rgba)
        print(w, h)
    else:
        sys.exit("no reader " + reader)


main()

#!/usr/bin/python3
# Reads an XPM with another program's reader and writes its pixels as raw
# RGBA (8 bits a channel, rows top first): xpm_readers.py READER IN OUT.
# READER: gm (GraphicsMagick), im (ImageMagick), gdk (GdkPixbuf), pil
# (Pillow), netpbm (xpmtoppm with its alpha mask). Prints "W H"; fails (status 1, the reader's words) when the
# reader refuses the file.
import subprocess
import sys


def run(cmd):
    done = subprocess.run(cmd, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit("refused: " + done.stderr.strip())


def netpbm(data, magic):
    """Width, height and the samples of a binary PPM or PGM of maxval 255."""
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        start = at
        while not data[at:at + 1].isspace():
            at += 1
        fields.append(data[start:at])
    if fields[0] != magic or fields[3] != b"255":
        sys.exit("refused: unexpected netpbm output " + repr(fields))
    return int(fields[1]), int(fields[2]), data[at + 1:]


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
    elif reader == "netpbm":
        done = subprocess.run(["xpmtoppm", "--alphaout=" + out + ".alpha", path],
                              capture_output=True)
        if done.returncode != 0:
            sys.exit("refused: " + done.stderr.decode(errors="replace").strip())
        w, h, rgb = netpbm(done.stdout, b"P6")
        alpha = netpbm(open(out + ".alpha", "rb").read(), b"P5")[2]
        rgba = bytearray()
        for i in range(w * h):
            rgba += rgb[i * 3:i * 3 + 3] + alpha[i:i + 1]
        open(out, "wb").write(rgba)
        print(w, h)
    else:
        sys.exit("no reader " + reader)


main()

#!/usr/bin/python3
# Reads an XPM with another program's reader and writes its pixels as raw
# RGBA (8 bits a channel, rows top first): xpm_readers.py READER IN OUT.
# READER: gm (GraphicsMagick), im (ImageMagick), gdk (GdkPixbuf), pil
# (Pillow). Prints "W H"; fails (status 1, the reader's words) when the
# reader refuses the file.
import subprocess
import sys


def run(cmd):
    done = subprocess.run(cmd, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit("refused: " + done.stderr.strip())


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
    else:
        sys.exit("no reader " + reader)


main()

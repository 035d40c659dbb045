#!/usr/bin/env python3
"""Colour reduction on large real icons: xpmtool against GraphicsMagick's
`gm mogrify` and ImageMagick's `mogrify-im6.q16`, each writing XPM from the
same PNGs on one thread; only the PNGs of more than 256 visible colours
are kept. Prints, per writer, the median wall and CPU seconds of the batch,
the colours the files came out with (counted in what was read back: their
sum, the fewest, the median, how many have fewer than 255) and the PSNR
of the visible pixels (source alpha 128 and up), over all files and the
mean of each file's, with every XPM read back by GraphicsMagick; then one
row per file named with --show.

  reduce_bench.py --tool XPMTOOL --work DIR [--runs N] [--show NAME]... [--writers LIST] PNG...
"""
import argparse
import math
import os
import resource
import shutil
import subprocess
import sys
import time

from PIL import Image, ImageChops, ImageStat


def read_back(xpm, size):
    raw = subprocess.run(['gm', 'convert', xpm, '-depth', '8', 'RGBA:-'], capture_output=True,
                         check=True).stdout
    return Image.frombytes('RGBA', size, raw)


def visible(im):
    return im.getchannel('A').point(lambda v: 255 if v >= 128 else 0)


def colours(im, mask):
    """Distinct colours of the pixels under the mask."""
    rgba = im.convert('RGB')
    rgba.putalpha(mask)
    return sum(1 for _, c in rgba.getcolors(1 << 24) if c[3] == 255)


def measure(src, back):
    """Squared error and sample count over the visible pixels; colours."""
    mask = visible(src)
    stat = ImageStat.Stat(ImageChops.difference(src.convert('RGB'), back.convert('RGB')), mask)
    return sum(stat.sum2), 3 * stat.count[0], colours(back, mask)


def db(se, n):
    return 99.0 if se == 0 else 10 * math.log10(255 * 255 / (se / n))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--tool', required=True)
    ap.add_argument('--work', required=True)
    ap.add_argument('--runs', type=int, default=3)
    ap.add_argument('--show', action='append', default=[])
    ap.add_argument('--writers', default='xpmtool,gm,im6', help='of xpmtool, gm, im6')
    ap.add_argument('pngs', nargs='+')
    a = ap.parse_args()
    os.makedirs(a.work, exist_ok=True)
    src_dir = os.path.join(a.work, 'src')
    shutil.rmtree(src_dir, ignore_errors=True)
    os.makedirs(src_dir)
    names = []  # numbered: the themes reuse names
    for i, p in enumerate(a.pngs):
        name = '%03d-%s' % (i, os.path.basename(p))
        shutil.copyfile(p, os.path.join(src_dir, name))
        names.append(name)
    sources = {}
    for name in list(names):
        with Image.open(os.path.join(src_dir, name)) as f:
            im = f.convert('RGBA')
        # Only pictures the palette cannot hold as they are.
        if colours(im, visible(im)) <= 256:
            names.remove(name)
            os.remove(os.path.join(src_dir, name))
            continue
        sources[name] = im
    env = dict(os.environ, OMP_NUM_THREADS='1')
    writers = {
        'xpmtool': lambda out: [a.tool, 'convert', '-q', '-j', '1', '--to', 'xpm', '-o', out] +
                               [os.path.join(src_dir, n) for n in names],
        'gm': lambda out: ['gm', 'mogrify', '-output-directory', out, '-format', 'xpm'] + names,
        'im6': lambda out: ['mogrify-im6.q16', '-path', out, '-format', 'xpm'] + names,
    }
    print('%d PNGs of more than 256 visible colours, %d runs each, one thread' % (len(names), a.runs))
    print('%-8s %8s %8s %8s %8s %8s %8s %9s %9s' % ('writer', 'wall s', 'CPU s', 'colours', 'min',
                                                    'median', '<255', 'PSNR dB', 'mean dB'))
    rows = {}
    writers = {w: writers[w] for w in a.writers.split(',')}
    for writer, command in writers.items():
        out = os.path.join(a.work, writer)
        times, cpu = [], []
        for _ in range(a.runs):
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out)
            u0 = resource.getrusage(resource.RUSAGE_CHILDREN)
            t0 = time.perf_counter()
            subprocess.run(command(out), cwd=src_dir, env=env, check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            t1 = time.perf_counter()
            u1 = resource.getrusage(resource.RUSAGE_CHILDREN)
            times.append(t1 - t0)
            cpu.append(u1.ru_utime + u1.ru_stime - u0.ru_utime - u0.ru_stime)
        se_all, n_all, per_db, counts = 0, 0, [], []
        for name in names:
            src = sources[name]
            se, n, count = measure(src, read_back(os.path.join(out, name[:-4] + '.xpm'), src.size))
            se_all += se
            n_all += n
            per_db.append(db(se, n))
            counts.append(count)
            rows.setdefault(name, {})[writer] = (count, db(se, n))
        counts_sorted = sorted(counts)
        print('%-8s %8.3f %8.3f %8d %8d %8d %8d %9.2f %9.2f' % (
            writer, sorted(times)[len(times) // 2], sorted(cpu)[len(cpu) // 2], sum(counts),
            counts_sorted[0], counts_sorted[len(counts) // 2], sum(1 for c in counts if c < 255),
            db(se_all, n_all),
            sum(per_db) / len(per_db)))
    for show in a.show:
        for name in names:
            if name[4:] == os.path.basename(show) or name[4:] == show:
                r = rows[name]
                print('%-40s ' % name[4:] + '  '.join('%s %d colours %.2f dB' % (w, *r[w]) for w in writers))
                break
    return 0


if __name__ == '__main__':
    sys.exit(main())

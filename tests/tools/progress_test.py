#!/usr/bin/env python3
"""The batch's progress line under a pseudo-terminal: redrawn at most about
ten times a second whatever the number of files, with done/total, the
rate, the time left and the current file; cleared before the summary; not
written when stderr is no terminal, nor with -q.

    progress_test.py TOOL [RUNNER]   (RUNNER: a script that runs TOOL, e.g. Wine)
"""
import os
import pty
import re
import subprocess
import sys
import tempfile
import threading

FILES = 1500

tool = sys.argv[1]
cmd = [sys.argv[2], tool] if len(sys.argv) > 2 else [tool]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def on_terminal(args):
    """Runs the tool with stdout and stderr on one pseudo-terminal."""
    master, slave = pty.openpty()
    proc = subprocess.Popen(cmd + args, stdin=subprocess.DEVNULL, stdout=slave, stderr=slave)
    os.close(slave)
    chunks = []

    def drain():
        while True:
            try:
                data = os.read(master, 65536)
            except OSError:  # EIO once the last writer is gone
                break
            if not data:
                break
            chunks.append(data)

    reader = threading.Thread(target=drain)
    reader.start()
    status = proc.wait()
    reader.join()
    os.close(master)
    text = b"".join(chunks).decode("utf-8", "replace")
    # Wine's console adds its own escape sequences and breaks lines at 80
    # columns; what the program wrote is what is left without them.
    return status, re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", text)


with tempfile.TemporaryDirectory(prefix="xpmtool-progress-") as work:
    src = os.path.join(work, "in")
    os.mkdir(src)
    # 96 x 96 icons of 64 colours: long enough a batch for several redraws.
    keys = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-"
    rows = ",\n".join('"%s"' % "".join(keys[(x * y + x) % 64] for x in range(96)) for y in range(96))
    for i in range(FILES):
        colours = "".join('"%s c #%06x",\n' % (k, (i * 4099 + n * 97531) % 0xFFFFFF)
                          for n, k in enumerate(keys))
        with open(os.path.join(src, "icon-%04d.xpm" % i), "w") as f:
            f.write('/* XPM */\nstatic char *x[] = {\n"96 96 64 1",\n%s%s};\n' % (colours, rows))

    status, text = on_terminal(["convert", "-r", "-o", os.path.join(work, "out"), src])
    check(status == 0, "the batch failed: %d\n%s" % (status, text[-2000:]))
    redraws = re.findall(r"\r(\d+/%d done[^\r]*)" % FILES, text)
    summary = re.search(r"%d files: %d converted, 0 failed.*?; ([0-9.]+) s on 1 thread" % (FILES, FILES),
                        re.sub(r"\r?\n", "", text))
    check(summary is not None, "no summary line:\n" + text[-2000:])
    seconds = float(summary.group(1)) if summary else 0.0
    print("%d files in %.2f s: %d redraws of the progress line, %d bytes to the terminal"
          % (FILES, seconds, len(redraws), len(text.encode())))
    # Ten a second at most, counted rather than timed, with a margin.
    check(len(redraws) <= 12 * seconds + 3, "%d redraws in %.2f s" % (len(redraws), seconds))
    if seconds >= 0.5:
        check(len(redraws) >= 1, "no progress line in %.2f s" % seconds)
    for line in redraws:
        shown = line.rstrip(" ")
        check(len(shown) <= 79, "wider than 79 columns: %r" % shown)
        check(re.match(r"\d+/%d done \(\d+%%\)(, [0-9.]+ files/s, \d+:\d\d left)?: \S*icon-\d{4}\.xpm$"
                       % FILES, shown) is not None, "not done/total, rate, time left, file: %r" % shown)
    if redraws:
        # Blanks over the last line, then the summary from the first column.
        check(re.search(r"\r *\r?%d files: " % FILES, text) is not None,
              "the progress line is not cleared before the summary")

    status, text = on_terminal(["convert", "-q", "-r", "-o", os.path.join(work, "quiet"), src])
    check(status == 0 and text == "", "-q on a terminal said %r" % text[:300])

    # Not a terminal: no progress line, only the summary.
    run = subprocess.run(cmd + ["convert", "-r", "-o", os.path.join(work, "piped"), src],
                         stdin=subprocess.DEVNULL, capture_output=True)
    check(run.returncode == 0 and b"\r" not in run.stderr and b"\r" not in run.stdout.replace(b"\r\n", b"\n"),
          "a progress line without a terminal: %r" % run.stderr[:300])

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)

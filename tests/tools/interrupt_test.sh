#!/usr/bin/env bash
# A batch of large files is interrupted by a signal while conversions are
# in flight: the program must end with 128 + the signal's number, leave no
# temporary file, keep every output it finished, complete, and print its
# summary line first.
#   interrupt_test.sh TOOL            the Linux build
#   interrupt_test.sh TOOL.exe WINE   the Windows build, through a script
#                                     that runs Wine: SIGINT to the Wine
#                                     process is what a terminal's Ctrl-C
#                                     sends, and reaches the program as a
#                                     console control event
set -uo pipefail
set -m  # background jobs of a script would otherwise ignore SIGINT
tool=$1
runner=${2:-}
work=$(mktemp -d /tmp/xpmtool-interrupt.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; cat "$work/stderr" 2>/dev/null; exit 1; }

# Six 3000 x 3000 palette XPMs of 9 MB: about a second each to convert.
mkdir -p "$work/in"
awk -v W=3000 -v H=3000 'BEGIN {
  keys = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-"
  print "/* XPM */"; print "static char *big[] = {"; printf "\"%d %d 64 1\",\n", W, H
  for (i = 0; i < 64; i++) printf "\"%s c #%02x%02x%02x\",\n", substr(keys, i + 1, 1), i * 4, 255 - i * 4, (i * 37) % 256
  for (y = 0; y < H; y++) {
    row = ""; for (x = 0; x < 64; x++) row = row substr(keys, (x + y) % 64 + 1, 1)
    line = ""; for (k = 0; k < W / 64; k++) line = line row
    printf "\"%s%s\"%s\n", line, substr(row, 1, W % 64), (y < H - 1 ? "," : "")
  }
  print "};" }' > "$work/in/big-1.xpm"
for i in 2 3 4 5 6; do cp "$work/in/big-1.xpm" "$work/in/big-$i.xpm"; done

# The program itself must be the job that gets the signal, not a shell.
cmd=("$tool")
[ -n "$runner" ] && cmd=("$runner" "$tool")

for sig in INT TERM HUP; do
  case $sig in INT) want=130 ;; TERM) want=143 ;; HUP) want=129 ;; esac
  out="$work/out-$sig"
  mkdir -p "$out"
  "${cmd[@]}" convert -j 2 --to xpm -o "$out" "$work"/in/*.xpm </dev/null >"$work/stdout" 2>"$work/stderr" &
  pid=$!
  # Wait until one output is finished and another is being written.
  for _ in $(seq 1 3000); do
    parts=$(ls -A "$out" | grep -c '\.part$' || true)
    done_=$(ls -A "$out" | grep -c '^big-[0-9]\.xpm$' || true)
    [ "$parts" -ge 1 ] && [ "$done_" -ge 1 ] && break
    kill -0 $pid 2>/dev/null || break
    sleep 0.01
  done
  [ "$parts" -ge 1 ] && [ "$done_" -ge 1 ] || fail "$sig: never saw a finished and a running conversion"
  kill -s "$sig" $pid
  wait $pid
  status=$?
  [ "$status" -eq "$want" ] || fail "$sig: exit status $status, not $want"
  left=$(ls -A "$out" | grep -v '^big-[0-9]\.xpm$' || true)
  # Wine's server closes a killed program's handles after the process is
  # gone, and only then deletes what was marked for deletion: give it a
  # moment on a busy machine.
  for _ in $(seq 1 50); do
    [ -n "$runner" ] && [ -n "$left" ] || break
    sleep 0.1
    left=$(ls -A "$out" | grep -v '^big-[0-9]\.xpm$' || true)
  done
  [ -z "$left" ] || fail "$sig: left behind: $left"
  finished=$(ls -A "$out" | wc -l)
  [ "$finished" -ge 1 ] && [ "$finished" -lt 6 ] || fail "$sig: $finished outputs, not some of 6"
  for f in "$out"/*.xpm; do
    "${cmd[@]}" info "$f" </dev/null >"$work/info" 2>&1 || fail "$sig: $f does not load: $(cat "$work/info")"
    grep -q '3000 x 3000, 8 bits per pixel' "$work/info" || fail "$sig: $f: $(cat "$work/info")"
    # Same bytes but the array name, whose length is the same for all.
    [ "$(wc -c <"$f")" -eq "$(wc -c <"$(ls "$out"/*.xpm | head -1)")" ] || fail "$sig: $f is cut short"
  done
  # Under Wine only SIGINT becomes a console event; TERM and HUP end the
  # Wine process outright, as a kill does on Windows, with nothing printed.
  if [ -n "$runner" ] && [ "$sig" != INT ]; then
    echo "$sig: status $status, $finished of 6 outputs kept, no temporary file left"
    rm -rf "$out"
    continue
  fi
  # The summary counts what was done when the signal came: a conversion
  # may finish between its output and its count, one per thread.
  summary=$(grep -E '^6 files: [0-9]+ converted, 0 failed, [0-9]+ not converted \(interrupted\); [0-9]+ bytes read, [0-9]+ bytes written; ' "$work/stdout") ||
    fail "$sig: no summary line in: $(cat "$work/stdout")"
  converted=$(echo "$summary" | sed 's/^6 files: \([0-9]*\) converted.*/\1/')
  left=$(echo "$summary" | sed 's/.* failed, \([0-9]*\) not converted.*/\1/')
  [ $((converted + left)) -eq 6 ] || fail "$sig: the summary does not add up: $summary"
  [ "$converted" -le "$finished" ] && [ "$finished" -le $((converted + 2)) ] ||
    fail "$sig: $finished outputs kept, but the summary says: $summary"
  grep -q '^xpmtool: interrupted' "$work/stderr" || fail "$sig: no word of the interruption"
  echo "$sig: status $status, $finished of 6 outputs kept, no temporary file left, summary: $summary"
  rm -rf "$out"
done

#!/usr/bin/env bash
# Hostile and unlucky inputs through the commands, one row each: every run
# ends with exit 0, or with exit 1 and an "(ERROR) : " line that says why,
# never on a signal; a failed run writes nothing; the resident size stays
# within the memory budget given; no message carries a control character.
#   hostile_inputs_test.sh PROGRAM
# Rows that would take minutes at full size (camera photos, big renders) run
# under a small --max-memory or --max-pixels, which is what they exercise.
set -uo pipefail
program=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/tessaline-hostile-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0

# The inputs, written by a few lines of Python: PNGs by hand (zlib), curve
# files in the writer's form.
/usr/bin/python3 - <<'EOF'
import struct, zlib

def png(path, width, height, rows, extra=b''):
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)
    raw = zlib.compressobj(1)
    body = b''.join(raw.compress(b'\0' + rows(y)) for y in range(height)) + raw.flush()
    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0)) +
                extra + chunk(b'IDAT', body) + chunk(b'IEND', b''))

# All black, 16384 x 16384: a few hundred kilobytes that decode to 1 GB.
black = bytes(16384 * 3)
png('black16384.png', 16384, 16384, lambda y: black)
# A camera-sized photo: a bright disc on a dark ground, 8000 x 6000.
def disc(y):
    dy = (y - 3000) / 2000.0
    half = int(2000 * max(0.0, 1 - dy * dy) ** 0.5) if abs(dy) < 1 else 0
    return b'\x20\x20\x20' * (4000 - half) + b'\xe0\xc0\x40' * (2 * half) + b'\x20\x20\x20' * (4000 - half)
png('camera8000x6000.png', 8000, 6000, disc)
# A small photo for the runs that finish.
png('small.png', 64, 48, lambda y: b''.join(b'\xf0\xf0\xf0' if (x - 32) ** 2 + (y - 24) ** 2 < 200 else b'\x10\x10\x10'
                                         for x in range(64)))
# A chunk named ESC [ 2 J (clear the screen) before the data.
chunk = lambda kind, data: struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
png('escape.png', 4, 4, lambda y: bytes(12), extra=chunk(b'\x1b[2J', b'xx'))

def curve_line(points, left, right, blur):
    line = (' <curve nb_control_points="%d" nb_left_colors="%d" nb_right_colors="%d" nb_blur_points="%d" '
            'lifetime="32"  nb_left_noise_colors="%d" nb_right_noise_colors="%d">  nb_left_noise_attributes="%d"  '
            'nb_right_noise_attributes="%d" \n') % (points, left, right, blur, left, right, left, right)
    if len(line) <= 254:
        return line
    return (' <curve nb_control_points="%d" nb_left_colors="%d" nb_right_colors="%d" nb_blur_points="%d" '
            'nb_left_noise_colors="%d" nb_right_noise_colors="%d" nb_left_noise_attributes="%d" '
            'nb_right_noise_attributes="%d">\n') % (points, left, right, blur, left, right, left, right)

def curve(out, segments, width, height, x0, y0, dx, dy, step):
    """A curve of `segments` segments from (x0, y0) in steps of (dx, dy),
    with a colour point every `step` segments on each side."""
    ids = list(range(0, 10 * segments, 10 * step)) + [10 * segments]
    ids = sorted(set(ids))
    out.append(curve_line(3 * segments + 1, len(ids), len(ids), len(ids)))
    out.append('  <control_points_set>\n')
    for i in range(3 * segments + 1):
        t = i / 3.0
        out.append('   <control_point x="%f" y="%f" />\n' % (y0 + dy * t, x0 + dx * t))
    out.append('  </control_points_set>\n')
    for side, colour in (('left', 'G="40000" R="10000" globalID="%d" B="5000"'),
                         ('right', 'G="5000" R="60000" globalID="%d" B="20000"')):
        out.append('  <%s_colors_set>\n' % side)
        out.extend('   <%s_color %s />\n' % (side, colour % g) for g in ids)
        out.append('  </%s_colors_set>\n' % side)
    out.append('  <blur_points_set>\n')
    out.extend('   <best_scale value="0" globalID="%d" />\n' % g for g in ids)
    out.append('  </blur_points_set>\n')
    for side in ('left', 'right'):
        out.append('  <%s_noise_colors_set>\n' % side)
        out.extend('   <%s_noise_color G="0" R="0" globalID="%d" B="0" A="0" />\n' % (side, g) for g in ids)
        out.append('  </%s_noise_colors_set>\n' % side)
    for side in ('left', 'right'):
        out.append('  <%s_noise_attributes_set>\n' % side)
        out.extend('   <%s_noise_attribute S="0" D="0" globalID="%d" V="0" A="0" />\n' % (side, g) for g in ids)
        out.append('  </%s_noise_attributes_set>\n' % side)
    out.append(' </curve>\n')

def curve_file(path, width, height, curves):
    out = ['<!DOCTYPE CurveSetXML>\n',
           '<curve_set image_width="%d" image_height="%d" nb_curves="%d">\n' % (width, height, len(curves))]
    for c in curves:
        curve(out, *c)
    out.append('</curve_set>\n')
    with open(path, 'w') as f:
        f.write(''.join(out))

one = [(1, 640, 480, 100, 100, 400, 200, 1)]
curve_file('small.xml', 640, 480, one)
curve_file('space65536.xml', 65536, 65536, one)
curve_file('space20000.xml', 20000, 20000, one)
# 200 000 one-segment curves; one curve of 200 000 segments.
curve_file('many_curves.xml', 4000, 3000,
           [(1, 4000, 3000, 10 + (i % 1000) * 3.9, 10 + (i // 1000) * 14.9, 3.0, 10.0, 1) for i in range(200000)])
curve_file('long_curve.xml', 4000, 3000, [(200000, 4000, 3000, 10, 10, 0.0198, 0.0148, 1)])
# One curve of 333 333 segments with a colour point a segment a side.
curve_file('huge_curve.xml', 4000, 3000, [(333333, 4000, 3000, 10, 10, 0.0119, 0.0089, 1)])
EOF
[ -s huge_curve.xml ] || { echo "hostile_inputs: cannot make the inputs" >&2; exit 1; }

# run NAME LIMIT_MB EXPECT OUTPUT -- ARGS...: runs the program, checks its
# end (EXPECT "0", "1" or "0or1"), that a failure left OUTPUT unwritten, the
# peak resident size against LIMIT_MB (0: not checked) and stderr for
# control characters. With address_space_kb set, the run has that address
# space limit (ulimit -v), so allocations fail for real.
address_space_kb=unlimited
run() {
  local name=$1 limit=$2 expect=$3 output=$4
  shift 5
  rm -f "$output"
  (
    ulimit -v "$address_space_kb"
    # The software renderer reserves address space a thread (stack and
    # malloc arena): with one thread a core, its start alone can pass a
    # tight limit on a large machine, and it does not fail cleanly there.
    # Two threads keep the limited rows the same on every machine.
    if [ "$address_space_kb" != unlimited ]; then export LP_NUM_THREADS=2 MALLOC_ARENA_MAX=2; fi
    exec /usr/bin/time -f '%M' -o "$work/rss" "$program" "$@" >"$work/out" 2>"$work/err"
  )
  local code=$?
  local rss
  rss=$(tail -1 "$work/rss")
  local problem=""
  if grep -q 'Command terminated by signal' "$work/rss" || [ "$code" -gt 128 ]; then
    problem="ended on a signal ($code)"
  elif [ "$expect" = 0 ] && [ "$code" != 0 ]; then
    problem="exit $code, expected 0"
  elif [ "$expect" = 1 ] && [ "$code" != 1 ]; then
    problem="exit $code, expected 1"
  elif [ "$code" != 0 ] && [ "$code" != 1 ]; then
    problem="exit $code"
  elif [ "$code" = 1 ] && ! grep -q '(ERROR) : ' "$work/err"; then
    problem="exit 1 without an (ERROR) line"
  elif [ "$code" = 1 ] && [ -n "$output" ] && [ -e "$output" ]; then
    problem="failed, but wrote $output"
  elif [ "$limit" -gt 0 ] && [ "$rss" -gt $((limit * 1024)) ]; then
    problem="resident ${rss} KB, past ${limit} MB"
  elif LC_ALL=C grep -q $'[\x01-\x08\x0b-\x1f\x7f]' "$work/err"; then
    problem="a control character on stderr"
  fi
  local said
  said=$(grep -m1 '(ERROR) : ' "$work/err" | cut -c1-160)
  if [ -n "$problem" ]; then
    echo "FAIL $name: $problem"
    tail -5 "$work/err"
    failures=$((failures + 1))
  else
    echo "ok   $name: exit $code, $((rss / 1024)) MB${said:+; $said}"
  fi
}

run "render, 200 000 one-segment curves, 1 GB budget" 1400 0or1 o.png -- \
  render many_curves.xml -o o.png --size 64x48 --max-memory 1G
run "render, one curve of 200 000 segments, 1 GB budget" 1400 0or1 o.png -- \
  render long_curve.xml -o o.png --size 64x48 --max-memory 1G
# Past the budget's checks, allocations that fail all the same: caught as
# the last line (the budget set far above the limit on purpose).
address_space_kb=1500000
run "render, 200 000 curves in 1.5 GB of address space" 0 1 o.png -- \
  render many_curves.xml -o o.png --size 64x48 --max-memory 100G
address_space_kb=4000000
run "render, 200 000 curves in 4 GB of address space" 0 1 o.png -- \
  render many_curves.xml -o o.png --size 64x48 --max-memory 100G
address_space_kb=unlimited
run "info, one curve of 333 333 segments" 0 0 "" -- info huge_curve.xml
run "refit, one curve of 333 333 segments" 0 0 "" -- refit huge_curve.xml -o huge_out.xml
run "info, the refit file reads back" 0 0 "" -- info huge_out.xml
run "render, a 65 536 x 65 536 curve space" 300 1 o.png -- render space65536.xml -o o.png
run "render, a 20 000 x 20 000 curve space" 300 1 o.png -- render space20000.xml -o o.png
run "render, a 20 000 x 20 000 curve space drawn at 200 x 150" 0 0 "" -- \
  render space20000.xml -o o.png --size 200x150
run "render --image, an all-black PNG of 16 384 x 16 384, 1 GB budget" 1100 1 o.png -- \
  render small.xml --image black16384.png -o o.png --max-memory 1G
run "vectorize, an all-black PNG of 16 384 x 16 384, 1 GB budget" 1100 1 o.xml -- \
  vectorize black16384.png -o o.xml --max-memory 1G
run "refit --image --fit, an all-black PNG of 16 384 x 16 384, 1 GB budget" 1100 1 o.xml -- \
  refit small.xml --image black16384.png --fit -o o.xml --max-memory 1G
run "vectorize, an 8000 x 6000 photo, 1 GB budget" 1100 1 o.xml -- \
  vectorize camera8000x6000.png -o o.xml --max-memory 1G
run "vectorize, an 8000 x 6000 photo at a 20 000-pixel working size" 2000 0 "" -- \
  vectorize camera8000x6000.png -o camera.xml --max-pixels 20000 --no-noise --residual-rounds 0
run "a PNG with a chunk named ESC [ 2 J" 0 1 o.png -- render small.xml --image escape.png -o o.png
run "vectorize out of the source tree: the shape search's TIFF beside the output" 0 0 "" -- \
  vectorize small.png -o sub.xml --residual-rounds 0
[ -f maxResponse.tiff ] || { echo "FAIL the shape search's TIFF is not beside the output"; failures=$((failures + 1)); }

mkfifo fifo
cat fifo >fifo_received &
reader=$!
run "refit -o a FIFO" 0 0 "" -- refit small.xml -o fifo
wait "$reader"
if [ ! -p fifo ] || ! grep -q '<curve_set' fifo_received; then
  echo "FAIL refit -o FIFO: the FIFO was replaced or received nothing"
  failures=$((failures + 1))
fi
run "refit -o /dev/null" 0 0 "" -- refit small.xml -o /dev/null
[ -c /dev/null ] || { echo "FAIL /dev/null is no longer a device"; failures=$((failures + 1)); }
ln -s small_target.xml link.xml
cp small.xml small_target.xml
run "refit through a symbolic link" 0 0 "" -- refit small.xml -o link.xml
[ -L link.xml ] || { echo "FAIL the link was replaced"; failures=$((failures + 1)); }

# A save killed mid-write leaves old or new, and the next save clears what it left.
cp huge_out.xml killed.xml
for delay in 0.05 0.2 0.4; do
  "$program" refit huge_curve.xml -o killed.xml >/dev/null 2>&1 &
  sleep "$delay"
  kill -KILL $! 2>/dev/null
  wait $! 2>/dev/null
done
"$program" info killed.xml >/dev/null 2>&1 || { echo "FAIL a killed save left a file that does not read"; failures=$((failures + 1)); }
run "refit after killed saves" 0 0 "" -- refit small.xml -o killed.xml
left=$(find . -maxdepth 1 -name '.killed.xml.tessaline-*' | wc -l)
[ "$left" = 0 ] || { echo "FAIL $left temporaries left beside killed.xml"; failures=$((failures + 1)); }

if [ "$failures" -gt 0 ]; then
  echo "hostile_inputs: $failures rows failed"
  exit 1
fi
echo "hostile_inputs: every row ended with exit 0 or a clear exit 1"

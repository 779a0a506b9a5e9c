#!/usr/bin/env bash
# The "Updating... " progress screen as a person sees it: drawn on the
# simulated panel by a thread, saved as a PNG by the simulator, and read back
# from the picture alone.
#   screenshot.sh PANELSIM DISPLAY_CLIENT STATE_DIR
set -euo pipefail
sim=$1 client=$2 state=$3
source "$(dirname "$0")/../lib/check.sh"

rm -rf "$state"
"$sim" --state "$state" -- "$client" updating 700
"$sim" screenshot --state "$state" "$state/updating.png"

# Prints the bounding box of lit pixels and the spinner cell's lit count.
read -r left top right bottom colours < <(python3 - "$state/updating.png" <<'PY'
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
assert data[:8] == b"\x89PNG\r\n\x1a\n"
pos, idat, width = 8, b"", 0
while pos < len(data):
    length, kind = struct.unpack(">I4s", data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + length]
    assert zlib.crc32(kind + body) == struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])[0]
    if kind == b"IHDR":
        width, height, depth, colour = struct.unpack(">IIBB", body[:10])
        assert (depth, colour) == (8, 2), "8-bit RGB"
    elif kind == b"IDAT":
        idat += body
    pos += 12 + length
raw = zlib.decompress(idat)
row = 1 + 3 * width
box, seen = [width, height, -1, -1], set()
for y in range(height):
    assert raw[y * row] == 0, "unfiltered rows"
    for x in range(width):
        px = raw[y * row + 1 + 3 * x: y * row + 4 + 3 * x]
        seen.add(px)
        if px != b"\0\0\0":
            box = [min(box[0], x), min(box[1], y), max(box[2], x), max(box[3], y)]
print(*box, len(seen))
PY
)

# Text cells: columns 296 to 503 and rows 209 to 240; the glyphs keep a
# blank column and rows inside their cells.
expect_true "lit pixels inside the text's cells" test "$left" -ge 296 -a "$right" -le 503 -a "$top" -ge 209 -a "$bottom" -le 240
expect_true "text spans most of its cells" test "$left" -le 300 -a "$right" -ge 490
margin_left=$left margin_right=$((799 - right))
skew=$((margin_left > margin_right ? margin_left - margin_right : margin_right - margin_left))
expect_true "centred within one character cell (margins $margin_left, $margin_right)" test "$skew" -le 16
expect_eq "only black and white" 2 "$colours"
summary

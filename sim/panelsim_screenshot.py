#!/usr/bin/python3
"""Writes the panel's screen, the frame in DIR/dev/fb0, as an 8-bit RGB PNG.

The pixels are decoded with the mode of DIR/config (FB_XRES, FB_YRES,
FB_BPP, FB_RED/FB_GREEN/FB_BLUE as offset/length), the same values the
simulated frame buffer reports to programs. A channel of L bits is scaled
to 0..255 (v * 255 / (2^L - 1), rounded).

usage: panelsim_screenshot.py DIR OUT.png
"""
import os
import struct
import sys
import zlib

from panelsim_show import config as read_config  # the state's KEY=VALUE lines

DEFAULT_FIELDS = {
    16: {"FB_RED": (11, 5), "FB_GREEN": (5, 6), "FB_BLUE": (0, 5)},
    24: {"FB_RED": (16, 8), "FB_GREEN": (8, 8), "FB_BLUE": (0, 8)},
    32: {"FB_RED": (16, 8), "FB_GREEN": (8, 8), "FB_BLUE": (0, 8)},
}


def number(config, key, default):
    value = config.get(key, "")
    return int(value, 0) if value else default


def bitfield(config, key, default):
    value = config.get(key, "")
    if not value:
        return default
    offset, length = value.split("/")
    return int(offset), int(length)


def screen_mode(config):
    xres = number(config, "FB_XRES", 800)
    yres = number(config, "FB_YRES", 480)
    bpp = number(config, "FB_BPP", 32)
    if bpp not in DEFAULT_FIELDS:
        raise ValueError("FB_BPP must be 16, 24 or 32, got %d" % bpp)
    fields = [bitfield(config, key, DEFAULT_FIELDS[bpp][key])
              for key in ("FB_RED", "FB_GREEN", "FB_BLUE")]
    return xres, yres, bpp, fields


def whole_bytes(bpp, fields):
    return all(length == 8 and offset % 8 == 0 and offset + 8 <= bpp for offset, length in fields)


def decode_rgb(frame, xres, yres, bpp, fields):
    """Returns xres*yres*3 bytes of 8-bit R, G, B."""
    step = bpp // 8
    count = xres * yres
    rgb = bytearray(count * 3)
    if whole_bytes(bpp, fields):
        # byte-aligned 8-bit channels: one slice per channel
        for channel, (offset, _) in enumerate(fields):
            rgb[channel::3] = frame[offset // 8::step][:count]
        return rgb
    scales = []
    for offset, length in fields:
        top = (1 << length) - 1
        scales.append((offset, top, [(v * 255 + top // 2) // top for v in range(top + 1)] if top else [0]))
    unpack = {2: "<H", 3: None, 4: "<I"}[step]
    for i in range(count):
        if unpack:
            (pixel,) = struct.unpack_from(unpack, frame, i * step)
        else:
            pixel = int.from_bytes(frame[i * step:i * step + 3], "little")
        for channel, (offset, top, table) in enumerate(scales):
            rgb[i * 3 + channel] = table[(pixel >> offset) & top]
    return rgb


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png(xres, yres, rgb):
    stride = xres * 3
    # filter type 0 (none) in front of every row
    raw = b"".join(b"\0" + bytes(rgb[y * stride:(y + 1) * stride]) for y in range(yres))
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", xres, yres, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 6))
            + chunk(b"IEND", b""))


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: panelsim screenshot --state DIR OUT.png\n")
        return 2
    state, out = argv[1], argv[2]
    try:
        xres, yres, bpp, fields = screen_mode(read_config(state))
        with open(os.path.join(state, "dev", "fb0"), "rb") as f:
            frame = f.read()
    except (OSError, ValueError) as e:
        sys.stderr.write("panelsim screenshot: %s\n" % e)
        return 1
    size = xres * yres * bpp // 8
    if len(frame) != size:
        sys.stderr.write("panelsim screenshot: fb0 has %d bytes, the mode %dx%d@%d needs %d"
                         " (missing bytes shown black)\n" % (len(frame), xres, yres, bpp, size))
        frame = frame[:size].ljust(size, b"\0")
    with open(out, "wb") as f:
        f.write(png(xres, yres, decode_rgb(frame, xres, yres, bpp, fields)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

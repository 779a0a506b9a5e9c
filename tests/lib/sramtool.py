#!/usr/bin/env python3
"""Reads and writes the boot state in an SRAM image, independently of the
product code, so that tests can set up a panel and check what it left.

  sramtool.py FILE set FLAG [--eth0 D,ADDR,MASK,GW,LINK] [--eth1 ...] [--source S]
                            [--length N] [--bad-checksum] [--raw-magic HEX]
  sramtool.py FILE flag         prints the flag as the boot check reads it
  sramtool.py FILE entry N      prints "dhcp addr mask gw link" of entry N
  sramtool.py FILE source       prints the install source
  sramtool.py FILE area-ok      exit 0 when length and checksum are sound
  sramtool.py FILE fill OFF LEN BYTE   fills raw bytes
  sramtool.py FILE zero-from OFF       exit 0 when every byte from OFF is 0
"""
import socket
import struct
import sys

MAGIC = 0xA5A53939
RECORD = 368


def addr(text):
    return struct.unpack("<I", socket.inet_aton(text))[0] if text not in ("", "0") else 0


def entry(fields):
    d, a, m, g, link = fields.split(",")
    return struct.pack("<5I", int(d, 0), addr(a), addr(m), addr(g), int(link, 0))


def record(args):
    eth = [bytes(20), bytes(20)]
    source = b""
    i = 0
    while i < len(args):
        if args[i] in ("--eth0", "--eth1"):
            eth[int(args[i][-1])] = entry(args[i + 1])
        elif args[i] == "--source":
            source = args[i + 1].encode()
        i += 2 if args[i].startswith("--eth") or args[i] == "--source" else 1
    rec = eth[0] + eth[1] + bytes(28) + source.ljust(300, b"\0")[:300]
    assert len(rec) == RECORD
    return rec


def option(args, name, default=None):
    return args[args.index(name) + 1] if name in args else default


def set_state(f, flag, args):
    rec = record(args)
    length = int(option(args, "--length", RECORD))
    total = sum(struct.unpack("<92I", rec)[: length // 4]) & 0xFFFFFFFF
    if "--bad-checksum" in args:
        total ^= 1
    magic = int(option(args, "--raw-magic", hex(MAGIC)), 16)
    f.seek(0)
    f.write(struct.pack("<5I", magic, flag, 0, length, total) + rec)


def read_flag(f):
    f.seek(0)
    magic, value = struct.unpack("<2I", f.read(8))
    return value if magic == MAGIC and value <= 3 else 0


def main():
    path, cmd, *rest = sys.argv[1:]
    with open(path, "r+b") as f:
        if cmd == "set":
            set_state(f, int(rest[0], 0), rest[1:])
        elif cmd == "flag":
            print(read_flag(f))
        elif cmd == "entry":
            f.seek(20 + 20 * int(rest[0]))
            d, a, m, g, link = struct.unpack("<5I", f.read(20))
            dotted = [socket.inet_ntoa(struct.pack("<I", v)) for v in (a, m, g)]
            print(d, *dotted, link)
        elif cmd == "source":
            f.seek(20 + 68)
            print(f.read(300).split(b"\0")[0].decode(errors="replace"))
        elif cmd == "area-ok":
            f.seek(12)
            length, total = struct.unpack("<2I", f.read(8))
            words = struct.unpack("<92I", f.read(RECORD))
            sys.exit(0 if length <= RECORD and sum(words[: length // 4]) & 0xFFFFFFFF == total else 1)
        elif cmd == "fill":
            off, length, byte = (int(v, 0) for v in rest)
            f.seek(off)
            f.write(bytes([byte]) * length)
        elif cmd == "zero-from":
            f.seek(int(rest[0], 0))
            sys.exit(0 if not any(f.read()) else 1)
        else:
            sys.exit(f"unknown command {cmd}")


if __name__ == "__main__":
    main()

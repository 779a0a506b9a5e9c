#!/usr/bin/python3
"""Prints the panel's persistent boot state from a panelsim state directory:
broken flag, boot information area, update records, the touch screen and
backlight state, the boot card, then the event log.

Written from the SRAM map alone, without the product's code, so that it can
serve as an independent reading of what the product stored.

usage: panelsim_show.py DIR
"""
import os
import struct
import sys

FLAG_MAGIC = 0xA5A53939
FLAG_MEANING = {
    0: "nothing pending",
    1: "recovery or network update pending",
    2: "update from local media pending",
    3: "runtime start not yet confirmed",
}
LINK_MODES = {
    0: "auto-negotiation",
    1: "100 Mbit/s full duplex",
    2: "100 Mbit/s half duplex",
    3: "10 Mbit/s full duplex",
    4: "10 Mbit/s half duplex",
}
START_MODES = {0: "network (LAN)", 1: "external SD card", 2: "USB storage"}
INFO_PAYLOAD = 368
# eth0 entry words that the boot check takes for the defaults stored in host byte order
HOST_ORDER_DEFAULTS = (0xC0A80150, 0xFFFFFF00, 0xC0A80101, 0)

HEADER_OFF, HEADER_LEN = 992, 32
START_OFF, START_LEN = 1248, 768
NET_OFF, NET_LEN = 2016, 1024


def u32s(data, off, count):
    return struct.unpack_from("<%dI" % count, data, off)


def dotted(word):
    """An address word as stored: its bytes lie in dotted order."""
    return ".".join(str(b) for b in struct.pack("<I", word))


def c_text(raw):
    """Text up to the first 0 byte; says so when there is none."""
    end = raw.find(b"\0")
    terminated = end >= 0
    text = raw[:end] if terminated else raw
    shown = text.decode("latin-1").encode("unicode_escape").decode("ascii").replace('"', '\\"')
    return ('"%s"' % shown) + ("" if terminated else "  (NOT 0-terminated in its field)")


def config(state):
    values = {}
    try:
        with open(os.path.join(state, "config")) as f:
            for line in f:
                line = line.strip()
                if line and not line.startswith("#") and "=" in line:
                    k, v = line.split("=", 1)
                    values[k.strip()] = v.strip()
    except OSError:
        pass
    return values


def show_flag(sram, out):
    magic, value, reserved = u32s(sram, 0, 3)
    magic_ok = magic == FLAG_MAGIC
    out.append("Broken flag (offset 0)")
    out.append("  magic      0x%08X  %s" % (magic, "ok" if magic_ok else "WRONG (flag reads as 0)"))
    if magic_ok and value <= 3:
        meaning = "%d, %s" % (value, FLAG_MEANING[value])
    elif magic_ok:
        meaning = "out of range, reads as 0 (%s)" % FLAG_MEANING[0]
    else:
        meaning = "ignored, reads as 0 (%s)" % FLAG_MEANING[0]
    out.append("  value      %d  -> %s" % (value, meaning))
    out.append("  reserved   0x%08X%s" % (reserved, "" if reserved == 0 else "  (not 0)"))
    return value if magic_ok and value <= 3 else 0


def show_entry(name, words, out):
    dhcp, addr, mask, gw, link = words
    out.append("  %s" % name)
    out.append("    DHCP       %s (word 0x%08X)" % ("yes" if dhcp & 1 else "no", dhcp))
    out.append("    address    %s" % (dotted(addr) if addr else "none"))
    out.append("    netmask    %s" % dotted(mask))
    out.append("    gateway    %s" % (dotted(gw) if gw else "none"))
    out.append("    link mode  %d, %s" % (link, LINK_MODES.get(link, "unknown code")))


def show_info_area(sram, flag, out):
    length, stored = u32s(sram, 12, 2)
    payload = sram[20:20 + INFO_PAYLOAD]
    out.append("Boot information area (offset 12)")
    if length > INFO_PAYLOAD:
        out.append("  length     %d  DAMAGED (above %d)" % (length, INFO_PAYLOAD))
    else:
        words = u32s(payload, 0, length // 4)
        computed = sum(words) & 0xFFFFFFFF
        ok = computed == stored
        out.append("  length     %d%s" % (length, "" if length == INFO_PAYLOAD else "  (writers store 368)"))
        out.append("  checksum   0x%08X  %s" % (stored, "ok" if ok else
                                                  "MISMATCH, computed 0x%08X: DAMAGED" % computed))
    eth0 = u32s(payload, 0, 5)
    show_entry("eth0", eth0, out)
    show_entry("eth1", u32s(payload, 20, 5), out)
    if eth0[1:] == HOST_ORDER_DEFAULTS:
        out.append("  note: eth0 holds the defaults in host byte order; the boot check substitutes the defaults")
    reserved = payload[40:68]
    if any(reserved):
        out.append("  reserved   not zero: %s" % reserved.hex())
    out.append("  install source  %s" % c_text(payload[68:INFO_PAYLOAD]))
    if flag not in (1, 2):
        out.append("  (the boot check reads this area only for flag 1 or 2)")


def checksum16(record):
    return sum(record[4:]) & 0xFFFF


def record_state(record):
    stored = record[0] | record[1] << 8
    computed = checksum16(record)
    if not any(record):
        return False, "absent (all zero)"
    if stored != computed:
        return True, "present, checksum 0x%04X MISMATCH (computed 0x%04X)" % (stored, computed)
    return True, "present, checksum 0x%04X ok" % stored


def show_records(sram, out):
    header = sram[HEADER_OFF:HEADER_OFF + HEADER_LEN]
    present, state = record_state(header)
    out.append("Update header (offset %d): %s" % (HEADER_OFF, state))
    if present:
        text = header[16:31]
        marked = text.split(b"\0", 1)[0] == b"Update Program"
        out.append("  text       %s  %s" % (c_text(header[16:HEADER_LEN]),
                                           "ok" if marked else "WRONG (expected \"Update Program\")"))

    start = sram[START_OFF:START_OFF + START_LEN]
    present, state = record_state(start)
    out.append("Start information (offset %d): %s" % (START_OFF, state))
    if present:
        mode = start[16]
        out.append("  mode       %d, %s" % (mode, START_MODES.get(mode, "unknown")))
        out.append("  path       %s" % c_text(start[32:32 + 256]))

    net = sram[NET_OFF:NET_OFF + NET_LEN]
    present, state = record_state(net)
    out.append("Network settings text (offset %d): %s" % (NET_OFF, state))
    if present:
        raw = net[16:NET_LEN]
        end = raw.find(b"\0")
        text = (raw if end < 0 else raw[:end]).decode("latin-1")
        for line in text.splitlines() or [""]:
            out.append("  | %s" % line)
        if end < 0:
            out.append("  (NOT 0-terminated in its field)")


def show_touch(cfg, out):
    """The touch driver's state as the dssts model keeps it (config keys)."""
    yes_no = lambda key: "yes" if cfg.get(key, "0") == "1" else "no"
    out.append("Touch screen (/dev/dssts): scanning %s, calibration mode %s, scan mode %s"
               % (yes_no("DSSTS_SCANNING"), yes_no("DSSTS_CALIBRATING"), cfg.get("DSSTS_SCAN_MODE", "0")))
    hexrec = cfg.get("DSSTS_CALIB", "")
    try:
        rec = bytes.fromhex(hexrec)
    except ValueError:
        rec = b""
    if len(rec) != 112:
        out.append("  calibration: none handed to the driver")
        return
    x, y = rec[0], rec[1]
    out.append("  calibration: X %d, Y %d, setting bytes 0x%02x 0x%02x" % (x, y, rec[2], rec[3]))
    for j in range(min(x * y, 9)):
        out.append("    point %d: %s" % (j, " ".join("%d" % v for v in struct.unpack_from("<4H", rec, 8 + 12 * j))))


def show_backlight(cfg, out):
    """The backlight as the lcdctrl model keeps it (config keys)."""
    on = cfg.get("LCD_BACKLIGHT", "1") == "1"
    out.append("Backlight (/dev/lcdctrl): %s, level %s of %s levels"
               % ("on" if on else "off", cfg.get("LCD_LEVEL", "15"), cfg.get("LCD_LEVELS", "16")))


def show_card(state, cfg, out):
    """The boot card: its size, whether sector 0 ends in a partition table's
    signature, and how much of the sparse backing file holds data."""
    path = os.path.join(state, "dev", "mmcblk0")
    try:
        st = os.stat(path)
        with open(path, "rb") as f:
            sector0 = f.read(512)
    except OSError:
        return
    try:
        sectors = int(cfg.get("CARD_SECTORS", "2097152"), 0)
    except ValueError:
        sectors = st.st_size // 512
    signature = "55 AA (partition table)" if sector0[510:512] == b"\x55\xaa" else "none"
    out.append("Boot card (/dev/mmcblk0): %d sectors (%d bytes), sector 0 signature %s, %d bytes allocated"
               % (sectors, sectors * 512, signature, st.st_blocks * 512))


def show_file(title, path, out):
    out.append(title)
    try:
        with open(path, "rb") as f:
            lines = f.read().decode("utf-8", "replace").splitlines()
    except OSError:
        lines = None
    if lines is None:
        out.append("  (missing)")
    elif not lines:
        out.append("  (empty)")
    else:
        out.extend("  " + line for line in lines)


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: panelsim show --state DIR\n")
        return 2
    state = argv[1]
    cfg = config(state)
    try:
        with open(os.path.join(state, "dev", "sram"), "rb") as f:
            sram = f.read()
    except OSError as e:
        sys.stderr.write("panelsim show: %s\n" % e)
        return 1
    size = int(cfg.get("SRAM_SIZE", "131072"), 0)
    sram = sram.ljust(max(size, NET_OFF + NET_LEN), b"\0")
    out = ["Panel state in %s (SRAM %d bytes, machine ID %s)" % (state, size, cfg.get("MACHINE_ID", "?")), ""]
    flag = show_flag(sram, out)
    out.append("")
    show_info_area(sram, flag, out)
    out.append("")
    show_records(sram, out)
    out.append("")
    show_touch(cfg, out)
    show_backlight(cfg, out)
    show_card(state, cfg, out)
    out.append("")
    show_file("Log (%s)" % os.path.join(state, "log"), os.path.join(state, "log"), out)
    syslog = os.path.join(state, "syslog")
    if os.path.exists(syslog) and os.path.getsize(syslog):
        out.append("")
        show_file("Syslog", syslog, out)
    sys.stdout.write("\n".join(out) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

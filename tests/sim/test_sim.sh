#!/usr/bin/env bash
# Tests of the panel simulator: emulated SRAM/hwinfo/reset requests, NOR
# flash and frame buffer nodes, screenshots, inode recognition, faults, command logging, board-down status, syslog, and that
# the host stays untouched. Runs from the host; every probe runs in panelsim.
#
#   test_sim.sh [--kernel-binfmt] PANELSIM SCRATCH PROBE...
#
# Each PROBE (a sim_probe build, any architecture) goes through all cases.
# Scripts start probes through $PANELSIM_EXEC, so everything runs on a kernel
# without a private binfmt_misc as well. --kernel-binfmt runs instead
# the cases that only a kernel registration can show (a host program starting
# an armhf program by its name), and exits 77 (skipped) when there is none.
set -uo pipefail

kernel_binfmt=0
[[ ${1-} == --kernel-binfmt ]] && { kernel_binfmt=1; shift; }
PANELSIM=$1 SCRATCH=$2
shift 2
PROBES=("$@")

passed=0 failed=0
ok() { passed=$((passed + 1)); }
bad() { failed=$((failed + 1)); echo "FAIL: $*"; }
check() { # NAME EXPECTED ACTUAL
  if [[ $2 == "$3" ]]; then ok; else bad "$1"; printf '  expected: %q\n  actual:   %q\n' "$2" "$3"; fi
}
check_has() { # NAME NEEDLE HAYSTACK: a whole line equal to NEEDLE
  if grep -qxF -- "$2" <<<"$3"; then ok; else bad "$1: no line '$2' in:"; sed 's/^/    /' <<<"$3"; fi
}

mkdir -p "$SCRATCH"
S=
fresh() { S=$SCRATCH/$1; rm -rf "$S"; }
sim() { "$PANELSIM" --state "$S" "$@"; }
sram_bytes() { od -An -tx1 -v -j "$1" -N "$2" "$S/dev/sram" | tr -d ' \n'; }
node_bytes() { od -An -tx1 -v -j "$(($2))" -N "$3" "$S/dev/$1" | tr -d ' \n'; } # NODE OFF LEN
# Bytes of a node not equal to VALUE (hex), counted by the host, not the simulator.
node_count_not() { od -An -tx1 -v -w1 -j "$(($2))" -N "$(($3))" "$S/dev/$1" | grep -cvx " $4"; }

# Reads a PNG back independently of the screenshot tool: signature, chunk
# CRCs, IHDR, zlib data, filter bytes; prints "WxH" and then the RGB hex of
# each X,Y given.
png_pixels() { # FILE X,Y...
  python3 - "$@" <<'PY'
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
assert data[:8] == b"\x89PNG\r\n\x1a\n", "signature"
pos, chunks = 8, {}
while pos < len(data):
    length, kind = struct.unpack_from(">I4s", data, pos)
    body = data[pos + 4:pos + 8 + length]
    (crc,) = struct.unpack_from(">I", data, pos + 8 + length)
    assert zlib.crc32(body) & 0xFFFFFFFF == crc, "CRC of %r" % kind
    chunks.setdefault(kind, b"")
    chunks[kind] += body[4:]
    pos += 12 + length
assert list(chunks)[0] == b"IHDR" and list(chunks)[-1] == b"IEND", "chunk order"
w, h, depth, ctype, comp, filt, inter = struct.unpack(">IIBBBBB", chunks[b"IHDR"])
assert (depth, ctype, comp, filt, inter) == (8, 2, 0, 0, 0), "8-bit RGB"
raw = zlib.decompress(chunks[b"IDAT"])
assert len(raw) == h * (1 + 3 * w), "image data size"
assert all(raw[y * (1 + 3 * w)] == 0 for y in range(h)), "filter bytes"
out = ["%dx%d" % (w, h)]
for xy in sys.argv[2:]:
    x, y = map(int, xy.split(","))
    start = y * (1 + 3 * w) + 1 + 3 * x
    out.append(raw[start:start + 3].hex())
print(" ".join(out))
PY
}

# --------------------------------------------------------------- cases

sram_requests() { # byte-exact effects, results and log lines
  local p=$1 out
  fresh "sram-$2"
  out=$(sim -- "$p" sram-info sram-write 16 a5a5393901 sram-read 14 8 sram-wr8 40 0x1c3 \
    sram-rd8 40 sram-fill 100 0xee 3 sram-read 99 5 sram-write 131070 010203 sram-read 131071 1)
  check "$2 sram results" "sram-info rc=0 errno=0 size=131072
sram-write rc=0 errno=0
sram-read rc=0 errno=0 0000a5a539390100
sram-wr8 rc=0 errno=0
sram-rd8 rc=0 errno=0 value=0xc3
sram-fill rc=0 errno=0
sram-read rc=0 errno=0 00eeeeee00
sram-write rc=-1 errno=EINVAL
sram-read rc=0 errno=0 00" "$out"
  check "$2 sram backing file" "a5a5393901" "$(sram_bytes 16 5)"
  check "$2 sram file end untouched by refused write" "0000" "$(sram_bytes 131070 2)"
  check "$2 sram log" "ioctl: sram 0x5301 size=131072
ioctl: sram 0x5309 off=16 len=5
ioctl: sram 0x5305 off=14 len=8
ioctl: sram 0x5306 off=40 val=0xc3
ioctl: sram 0x5302 off=40
ioctl: sram 0x530b off=100 val=0xee len=3
ioctl: sram 0x5305 off=99 len=5
ioctl: sram 0x5309 off=131070 len=3
ioctl: sram 0x5305 off=131071 len=1" "$(cat "$S/log")"
  # the next start sees the same SRAM; a configured size limits the requests
  out=$(sim --set SRAM_SIZE=4096 -- "$p" sram-info sram-read 16 5 sram-read 4095 2)
  check "$2 sram persists, size from config" "sram-info rc=0 errno=0 size=4096
sram-read rc=0 errno=0 a5a5393901
sram-read rc=-1 errno=EINVAL eeee" "$out"
}

eeprom() { # blank chip, transfers byte-exact, range, information, torn write, stop
  local p=$1 out
  fresh "e2p-$2"
  out=$(sim -- "$p" e2p-read 0 2 e2p-write 2048 a1b2c3 e2p-read 2047 5 e2p-write 32767 99 \
    e2p-write 32767 9988 e2p-read 32768 1 e2p-read 0 0 e2p-info)
  check "$2 e2p results" "e2p-read rc=0 errno=0 ffff
e2p-write rc=0 errno=0
e2p-read rc=0 errno=0 ffa1b2c3ff
e2p-write rc=0 errno=0
e2p-write rc=-1 errno=EINVAL
e2p-read rc=-1 errno=EINVAL ee
e2p-read rc=-1 errno=EINVAL
e2p-info rc=0 errno=0 size=32768 info=32768/64/panelsim-e2p" "$out"
  check "$2 e2p backing file" "a1b2c3" "$(node_bytes e2p 2048 3)"
  check "$2 e2p last byte" "99" "$(node_bytes e2p 32767 1)"
  check "$2 e2p log" "ioctl: e2p 0x5701 off=0 len=2
ioctl: e2p 0x5703 off=2048 len=3
ioctl: e2p 0x5701 off=2047 len=5
ioctl: e2p 0x5703 off=32767 len=1
ioctl: e2p 0x5703 off=32767 len=2
ioctl: e2p 0x5701 off=32768 len=1
ioctl: e2p 0x5701 off=0 len=0
ioctl: e2p 0x5705 size=32768
ioctl: e2p 0x5704" "$(cat "$S/log")"
  # torn: the 2nd write puts 2 of its 4 bytes on the chip, then the power goes
  out=$(sim --fault "torn e2p 2 2" -- "$p" e2p-write 0 01020304 e2p-write 16 0a0b0c0d e2p-read 16 4 2>/dev/null)
  check "$2 torn write status" "137" "$?"
  check "$2 torn write: earlier write whole, output up to the cut" "e2p-write rc=0 errno=0" "$out"
  check "$2 torn write keeps the first bytes only" "01020304 0a0bffff" \
    "$(node_bytes e2p 0 4) $(node_bytes e2p 16 4)"
  check "$2 torn logged" "fault: torn e2p write 2 after 2 bytes" "$(tail -n 1 "$S/log")"
  : >"$S/faults"
  out=$(sim --fault "torn e2p 0" -- "$p" e2p-write 32 77 2>/dev/null)
  check "$2 torn at 0 bytes writes nothing" "ff" "$(node_bytes e2p 32 1)"
  : >"$S/faults"
  # stop: the process halts inside its 2nd request until it is continued
  out=$(sim --fault "stop e2p 2" -- bash -c "\$PANELSIM_EXEC $p e2p-read 0 1 e2p-read 1 1 & pid=\$!
    for i in \$(seq 200); do grep -q 'fault: stop' '$S/log' && break; sleep 0.05; done
    ps -o stat= -p \$pid | cut -c1
    kill -CONT \$pid; wait \$pid")
  check "$2 stop halts in the request, continue finishes it" "e2p-read rc=0 errno=0 01
T
e2p-read rc=0 errno=0 02" "$out"
  check_has "$2 stop logged" "fault: stop e2p request 2" "$(cat "$S/log")"
}

enotty() { # unknown requests on emulated nodes; ordinary files go to the kernel
  local p=$1 out
  fresh "enotty-$2"
  out=$(sim -- "$p" raw /dev/sram 0x5303 raw /dev/hwinfo 0x4802 raw /dev/reset 0x5203 plain-file)
  check "$2 ENOTTY" "raw rc=-1 errno=ENOTTY
raw rc=-1 errno=ENOTTY
raw rc=-1 errno=ENOTTY
plain-file rc=-1 errno=ENOTTY" "$out"
  check "$2 plain file not logged" 3 "$(grep -c unknown "$S/log")"
}

inode_recognition() { # dup'ed, inherited, and other names of the same node
  local p=$1 out
  fresh "inode-$2"
  out=$(sim -- "$p" dup-fork info-at "$S/dev/sram" sram-read 7 1)
  check "$2 dup/fork/path" "dup-fork rc=0 errno=0 dup=0 child=0
info-at rc=0 errno=0 size=131072
sram-read rc=0 errno=0 5a" "$out"
  out=$(sim -- bash -c "exec 7<>/dev/sram; \$PANELSIM_EXEC $p info-fd 7")
  check "$2 descriptor inherited from a shell" "info-fd rc=0 errno=0 size=131072" "$out"
}

hwinfo() { # values from the config, records filled at the documented offsets
  local p=$1 out
  fresh "hwinfo-$2"
  out=$(sim -- "$p" hw-id hw-sel 7 24 hw-ports hw-sel 9 4)
  check "$2 hwinfo defaults" "hw-id rc=0 errno=0 id=0x04010c80
hw-sel rc=0 errno=0 0000000080000000000000000000000000000000ffffffff
hw-ports rc=0 errno=0 025053000010025053000011025053000012eeee
hw-sel rc=-1 errno=EINVAL eeeeeeee" "$out"
  out=$(sim --set MACHINE_ID=0x0C510E04 --set HWINFO_SRAM_KIB=64 --set HWINFO_FACTORY_KIB=8 \
    --set HWINFO_TP_TYPE=1 --set HWINFO_TP_PARAM1=0x1234 --set HWINFO_TP_PARAM2=7 \
    --set PORT_MAC1=00:11:22:33:44:55 -- "$p" hw-id hw-sel 7 24 hw-sel 3 1336 hw-ports)
  local lines
  mapfile -t lines <<<"$out"
  check "$2 hwinfo machine id" "hw-id rc=0 errno=0 id=0x0c510e04" "${lines[0]}"
  check "$2 hwinfo selector 7" "hw-sel rc=0 errno=0 000000004000000000000000000000000000000008000000" "${lines[1]}"
  local blk=${lines[2]#hw-sel rc=0 errno=0 }
  check "$2 hwinfo selector 3 size" 2672 "${#blk}"
  check "$2 hwinfo touch type at 1060" 01000000 "${blk:2120:8}"
  check "$2 hwinfo touch params at 1216" 34120700 "${blk:2432:8}"
  check "$2 hwinfo rest zero" "" "$(tr -d 0 <<<"${blk:0:2120}${blk:2128:304}${blk:2440}")"
  check "$2 hwinfo port table" "hw-ports rc=0 errno=0 025053000010001122334455025053000012eeee" "${lines[3]}"
  check_has "$2 hwinfo log" "ioctl: hwinfo 0x4800 sel=3" "$(cat "$S/log")"
}

faults() { # fail Nth request; power cut after Nth writing request
  local p=$1 out rc
  fresh "faults-$2"
  out=$(sim --fault "fail sram 2" -- "$p" sram-info sram-write 0 11 sram-write 1 22)
  check "$2 fail 2nd request" "sram-info rc=0 errno=0 size=131072
sram-write rc=-1 errno=EIO
sram-write rc=0 errno=0" "$out"
  check "$2 failed request changes nothing" "0022" "$(sram_bytes 0 2)"
  check_has "$2 fail logged" "fault: fail sram request 2" "$(cat "$S/log")"
  fresh "cut-$2"
  out=$(sim --fault "cut sram 2" -- "$p" sram-wr8 0 1 sram-read 0 1 sram-fill 1 0x22 2 sram-write 3 33 2>/dev/null)
  rc=$?
  check "$2 cut kills" 137 "$rc"
  check "$2 cut output" "sram-wr8 rc=0 errno=0
sram-read rc=0 errno=0 01" "$out"
  check "$2 cut keeps completed writes only" "01222200" "$(sram_bytes 0 4)"
  check "$2 cut log last line" "fault: cut sram after write 2" "$(tail -n 1 "$S/log")"
  # counters are per process: a second process starts again at 1
  out=$(sim -- bash -c "\$PANELSIM_EXEC $p sram-wr8 0 5; \$PANELSIM_EXEC $p sram-wr8 1 6" 2>/dev/null)
  check "$2 cut counts per process" 0 "$?"
}

command_logging() { # byte-exact command lines, real commands still run
  local p=$1 out
  fresh "system-$2"
  out=$(sim -- "$p" system 'echo "a  b" >/tmp/o;  cat /tmp/o; exit 3' popen 'printf x%sy 1')
  check "$2 system/popen run" "a  b
system rc=0 errno=0 status=3
popen rc=0 errno=0 x1y" "$out"
  check "$2 system/popen log" "system: echo \"a  b\" >/tmp/o;  cat /tmp/o; exit 3
popen: printf x%sy 1" "$(cat "$S/log")"
}

board_down() { # reboot stub via system(), reset ioctl: status 99, later commands never run
  local p=$1 out rc
  fresh "down-$2"
  out=$(sim -- "$p" system 'modprobe -r tessel_reset' system reboot system 'echo never')
  rc=$?
  check "$2 reboot status" 99 "$rc"
  check "$2 reboot log" "system: modprobe -r tessel_reset
stub: modprobe -r tessel_reset
system: reboot
stub: reboot" "$(cat "$S/log")"
  : >"$S/log"
  out=$(sim -- "$p" system '/usr/sbin/reboot' 2>&1)
  check "$2 absolute reboot path is the stub" "99 stub: reboot" "$? $(tail -n 1 "$S/log")"
  : >"$S/log"
  out=$(sim -- "$p" sram-wr8 0 7 reset 0x5201 sram-info)
  rc=$?
  check "$2 reset status" 99 "$rc"
  check "$2 reset output" "sram-wr8 rc=0 errno=0" "$out"
  check "$2 reset log" "ioctl: sram 0x5306 off=0 val=0x07
ioctl: reset 0x5201 arg=0
reset: 0x5201" "$(cat "$S/log")"
  # a new start does not inherit the down mark
  out=$(sim -- "$p" system 'true' sram-read 0 1)
  check "$2 next start runs" "0 system rc=0 errno=0 status=0
sram-read rc=0 errno=0 07" "$? $out"
  out=$(sim -- bash -c '/etc/init.d/autofs start; exit 4')
  check "$2 autofs stub" "4 stub: /etc/init.d/autofs start" "$? $(tail -n 1 "$S/log")"
}

nor_flash() { # erased 0xFF, writes AND bits in, erase blocks, the end of the device
  local p=$1 out
  fresh "nor-$2"
  out=$(sim --set MTD11_SIZE=0x20000 -- "$p" mtd-info /dev/mtd12 mtd-info /dev/mtd11 mtd-read /dev/mtd12 0 4 \
    mtd-write /dev/mtd12 16 f0f0ff mtd-write /dev/mtd12 16 0f0f5a mtd-read /dev/mtd12 16 4 \
    mtd-pwrite /dev/mtd12 0x10000 12345678 mtd-erase /dev/mtd12 0 0x10000 mtd-read /dev/mtd12 16 4 \
    mtd-pwrite64 /dev/mtd12 16 a5c3 mtd-read /dev/mtd12 16 4 mtd-read /dev/mtd12 0x10000 4 \
    mtd-pwrite /dev/mtd12 0x10000 ff00ffff mtd-read /dev/mtd12 0x10000 4 \
    mtd-write /dev/mtd12 0x3fffe 0a0b0c0d mtd-write /dev/mtd12 0x40000 00 mtd-pwrite /dev/mtd12 0x3ffff 0000 \
    mtd-read /dev/mtd12 0x3fffc 8 mtd-write /dev/mtd11 0x1ffff 0000 mtd-write-ro /dev/mtd12 0 00 \
    mtd-erase /dev/mtd12 0x30000 0x10000 mtd-fill /dev/mtd12 0x30000 0x10000 0x3c)
  check "$2 NOR results" "mtd-info rc=0 errno=0 type=3 flags=0xc00 size=0x40000 erasesize=65536 writesize=1 oobsize=0 pad=0
mtd-info rc=0 errno=0 type=3 flags=0xc00 size=0x20000 erasesize=65536 writesize=1 oobsize=0 pad=0
mtd-read rc=0 errno=0 ffffffff
mtd-write rc=0 errno=0 n=3 pos=19
mtd-write rc=0 errno=0 n=3 pos=19
mtd-read rc=0 errno=0 00005aff
mtd-pwrite rc=0 errno=0 n=4 pos=0
mtd-erase rc=0 errno=0
mtd-read rc=0 errno=0 ffffffff
mtd-pwrite64 rc=0 errno=0 n=2 pos=0
mtd-read rc=0 errno=0 a5c3ffff
mtd-read rc=0 errno=0 12345678
mtd-pwrite rc=0 errno=0 n=4 pos=0
mtd-read rc=0 errno=0 12005678
mtd-write rc=0 errno=0 n=2 pos=262144
mtd-write rc=-1 errno=ENOSPC n=-1 pos=262144
mtd-pwrite rc=0 errno=0 n=1 pos=0
mtd-read rc=0 errno=0 ffff0a00
mtd-write rc=0 errno=0 n=1 pos=131072
mtd-write-ro rc=-1 errno=EBADF n=-1 pos=0
mtd-erase rc=0 errno=0
mtd-fill rc=0 errno=0 n=65536" "$out"
  check "$2 NOR sizes" "131072 262144" "$(stat -c %s "$S/dev/mtd11" "$S/dev/mtd12" | tr '\n' ' ' | sed 's/ $//')"
  check "$2 NOR block 3 programmed whole" 0 "$(node_count_not mtd12 0x30000 0x10000 3c)"
  check "$2 NOR rest of block 0 erased" 0 "$(node_count_not mtd12 20 0xffec ff)"
  check "$2 NOR log" "ioctl: mtd12 0x80204d01 size=262144
ioctl: mtd11 0x80204d01 size=131072
write: mtd12 off=16 len=3
write: mtd12 off=16 len=3
write: mtd12 off=65536 len=4
ioctl: mtd12 0x40084d02 start=0 len=65536
write: mtd12 off=16 len=2
write: mtd12 off=65536 len=4
write: mtd12 off=262142 len=4
write: mtd12 off=262144 len=1
write: mtd12 off=262143 len=2
write: mtd11 off=131071 len=2
ioctl: mtd12 0x40084d02 start=196608 len=65536
write: mtd12 off=196608 len=65536" "$(cat "$S/log")"

  # erase requests the driver refuses: -1/EINVAL, nothing erased
  local req args=()
  for req in "1 0x10000" "0x10000 0x8000" "0 0" "0x30000 0x20000" "0x40000 0x10000" "0xffff0000 0x20000"; do
    args+=(mtd-erase /dev/mtd12 $req)
  done
  out=$(sim -- "$p" "${args[@]}" mtd-erase-ro /dev/mtd12 0 0x10000 raw /dev/mtd12 0x4d03 mtd-read /dev/mtd12 0x30000 1)
  check "$2 NOR refused erases" "$(printf 'mtd-erase rc=-1 errno=EINVAL\n%.0s' 1 2 3 4 5 6)
mtd-erase-ro rc=-1 errno=EPERM
raw rc=-1 errno=ENOTTY
mtd-read rc=0 errno=0 3c" "$out"
  check_has "$2 NOR unknown request logged" "ioctl: mtd12 0x4d03 unknown" "$(cat "$S/log")"
  # next start: content kept; the device grows with 0xFF, never shrinks
  out=$(sim --set MTD11_SIZE=0x30000 --set MTD12_SIZE=0x10000 -- "$p" mtd-read /dev/mtd12 16 2 \
    mtd-write /dev/mtd12 0x10000 00 mtd-read /dev/mtd11 0x1fffe 4)
  check "$2 NOR next start" "mtd-read rc=0 errno=0 a5c3
mtd-write rc=-1 errno=ENOSPC n=-1 pos=65536
mtd-read rc=0 errno=0 ff00ffff" "$out"
  check "$2 NOR never shrinks" "196608 262144" "$(stat -c %s "$S/dev/mtd11" "$S/dev/mtd12" | tr '\n' ' ' | sed 's/ $//')"
}

nor_faults() { # fail: EIO and nothing changes; cut: killed after the Nth erase/write
  local p=$1 out rc
  fresh "nor-faults-$2"
  out=$(sim --fault "fail mtd12 2" --fault "fail mtd12 3" -- "$p" mtd-write /dev/mtd12 0 7f \
    mtd-write /dev/mtd12 1 00 mtd-erase /dev/mtd12 0 0x10000 mtd-info /dev/mtd12 mtd-read /dev/mtd12 0 2)
  check "$2 NOR fail" "mtd-write rc=0 errno=0 n=1 pos=1
mtd-write rc=-1 errno=EIO n=-1 pos=1
mtd-erase rc=-1 errno=EIO
mtd-info rc=0 errno=0 type=3 flags=0xc00 size=0x40000 erasesize=65536 writesize=1 oobsize=0 pad=0
mtd-read rc=0 errno=0 7fff" "$out"
  check_has "$2 NOR fail logged" "fault: fail mtd12 request 3" "$(cat "$S/log")"
  fresh "nor-cut-$2"
  out=$(sim --fault "cut mtd12 2" -- "$p" mtd-info /dev/mtd12 mtd-write /dev/mtd12 0 00 \
    mtd-erase /dev/mtd12 0 0x10000 mtd-write /dev/mtd12 1 00 2>/dev/null)
  rc=$?
  check "$2 NOR cut kills" 137 "$rc"
  check "$2 NOR cut output" "mtd-info rc=0 errno=0 type=3 flags=0xc00 size=0x40000 erasesize=65536 writesize=1 oobsize=0 pad=0
mtd-write rc=0 errno=0 n=1 pos=1" "$out"
  check "$2 NOR cut: the erase done, the write after it not" "ffff" "$(node_bytes mtd12 0 2)"
  check "$2 NOR cut logged last" "fault: cut mtd12 after write 2" "$(tail -n 1 "$S/log")"
}

is_armhf() { [[ $(od -An -tx1 -j18 -N1 "$1" | tr -d ' ') == 28 ]]; }

boot_card() { # sizes and requests in the caller's ABI, plain writes anywhere inside, the card's end
  local p=$1 out size64=0x80081272
  is_armhf "$p" && size64=0x80041272 # BLKGETSIZE64 encodes sizeof(size_t)
  fresh "card-$2"
  out=$(sim -- "$p" blk-info /dev/mmcblk0)
  check "$2 card default size" "blk-info rc=0 errno=0 size=1073741824 sectors=2097152 sector=512" "$out"
  check "$2 card backing file: 1 GiB, sparse" "1073741824 0" "$(stat -c '%s %b' "$S/dev/mmcblk0")"
  # a smaller configured size limits the requests; the file keeps its size
  : >"$S/log"
  out=$(sim --set CARD_SECTORS=64 -- "$p" blk-info /dev/mmcblk0 mtd-write /dev/mmcblk0 510 55aa \
    mtd-pwrite /dev/mmcblk0 32766 010203 mtd-write /dev/mmcblk0 32768 00 pfill /dev/mmcblk0 40000 1 0 \
    pfill /dev/mmcblk0 1000 3000 0x3c mtd-pwrite /dev/mmcblk0 1100 a5 mtd-read /dev/mmcblk0 508 6 \
    raw /dev/mmcblk0 0x1261)
  check "$2 card results" "blk-info rc=0 errno=0 size=32768 sectors=64 sector=512
mtd-write rc=0 errno=0 n=2 pos=512
mtd-pwrite rc=0 errno=0 n=2 pos=0
mtd-write rc=-1 errno=ENOSPC n=-1 pos=32768
pfill rc=-1 errno=ENOSPC n=-1
pfill rc=0 errno=0 n=3000
mtd-pwrite rc=0 errno=0 n=1 pos=0
mtd-read rc=0 errno=0 000055aa0000
raw rc=-1 errno=ENOTTY" "$out"
  check "$2 card end: what fits, nothing beyond" "010200" "$(node_bytes mmcblk0 32766 3)"
  check "$2 card plain overwrite" "003ca53c00" "$(node_bytes mmcblk0 999 2)$(node_bytes mmcblk0 1100 1)$(node_bytes mmcblk0 3999 2)"
  check "$2 card request written whole" 1 "$(node_count_not mmcblk0 1000 3000 3c)"
  check "$2 card file not shrunk" 1073741824 "$(stat -c %s "$S/dev/mmcblk0")"
  out=$("$PANELSIM" show --state "$S" | grep '^Boot card')
  check "$2 card in show" "Boot card (/dev/mmcblk0): 64 sectors (32768 bytes), sector 0 signature 55 AA (partition table), $(($(stat -c %b "$S/dev/mmcblk0") * 512)) bytes allocated" "$out"
  check "$2 card log" "ioctl: mmcblk0 $size64 size=32768
ioctl: mmcblk0 0x1260 sectors=64
ioctl: mmcblk0 0x1268 sector=512
write: mmcblk0 off=510 len=2
write: mmcblk0 off=32766 len=3
write: mmcblk0 off=32768 len=1
write: mmcblk0 off=40000 len=1
write: mmcblk0 off=1000 len=3000
write: mmcblk0 off=1100 len=1
ioctl: mmcblk0 0x1261 unknown" "$(cat "$S/log")"
}

card_faults() { # fail: EIO, nothing changes; cut: after the Nth sector, also inside a request
  local p=$1 out
  fresh "card-fail-$2"
  out=$(sim --set CARD_SECTORS=64 --fault "fail mmcblk0 2" --fault "fail mmcblk0 4" -- "$p" \
    mtd-pwrite /dev/mmcblk0 0 aa mtd-pwrite /dev/mmcblk0 1 bb blk-info /dev/mmcblk0 mtd-read /dev/mmcblk0 0 2)
  check "$2 card fail: writes and ioctls counted together" "mtd-pwrite rc=0 errno=0 n=1 pos=0
mtd-pwrite rc=-1 errno=EIO n=-1 pos=0
blk-info rc=-1 errno=EIO size=32768 sectors=61166 sector=61166
mtd-read rc=0 errno=0 aa00" "$out"
  check_has "$2 card fail logged" "fault: fail mmcblk0 request 4" "$(cat "$S/log")"
  # A write straddling sectors 0 and 1 counts two; the request of 3000 bytes
  # at 1000 then touches sectors 1 to 7: it ends where sector N (counted
  # from the process's first write) ends; cut 9 falls on its last sector.
  local row n bytes first
  for row in "1 0 aa00" "2 0 aabb" "3 24 aabb" "5 1048 aabb" "7 2072 aabb" "9 3000 aabb"; do
    read -r n bytes first <<<"$row"
    fresh "card-cut-$2"
    out=$(sim --set CARD_SECTORS=64 --fault "cut mmcblk0 $n" -- "$p" mtd-pwrite /dev/mmcblk0 511 aabb \
      pfill /dev/mmcblk0 1000 3000 0x3c mtd-pwrite /dev/mmcblk0 8192 11 2>/dev/null)
    check "$2 card cut $n kills" 137 "$?"
    check "$2 card cut $n: the straddling write" "$first" "$(node_bytes mmcblk0 511 2)"
    check "$2 card cut $n: bytes of the request on the card" "$bytes 0 0" \
      "$(($(node_count_not mmcblk0 1000 3000 00))) $(node_count_not mmcblk0 $((1000 + bytes)) $((3000 - bytes)) 00) $(node_count_not mmcblk0 8192 1 00)"
    check "$2 card cut $n logged last" "fault: cut mmcblk0 after sector $n" "$(tail -n 1 "$S/log")"
  done
}

framebuffer() { # the configured mode through the three requests; mmap writes land in DIR/dev/fb0
  local p=$1 out
  fresh "fb-$2"
  out=$(sim -- "$p" fb-var fb-fix fb-put 800 480 32 fb-put 800 600 32 fb-put 640 480 32 fb-put 800 480 16 fb-bars)
  check "$2 fb default mode" "fb-var rc=0 errno=0 800x480 virtual=800x480 bpp=32 red=16/8 green=8/8 blue=0/8 transp=0/0 rest=0
fb-fix rc=0 errno=0 id=panelsim-fb smem_len=1536000 type=0 visual=2 line_length=3200
fb-put rc=0 errno=0
fb-put rc=-1 errno=EINVAL
fb-put rc=-1 errno=EINVAL
fb-put rc=-1 errno=EINVAL
fb-bars rc=0 errno=0 white=0x00ffffff" "$out"
  check "$2 fb log" "ioctl: fb0 0x4600
ioctl: fb0 0x4602
ioctl: fb0 0x4600
ioctl: fb0 0x4601 xres=800 yres=480 bpp=32
ioctl: fb0 0x4600
ioctl: fb0 0x4601 xres=800 yres=600 bpp=32" "$(head -n 6 "$S/log")"
  # bar 1 (red) starts at x=100; bar 7 (12 34 56) ends at the last pixel
  check "$2 fb mmap writes in DIR/dev/fb0" "0000ff00 56341200" \
    "$(node_bytes fb0 400 4) $(node_bytes fb0 $((1536000 - 4)) 4)"
  # next start with a 16-bit mode: the file is resized, the new mode reported
  out=$(sim --set FB_BPP=16 --set FB_XRES=320 --set FB_YRES=240 --fault "fail fb0 2" -- "$p" fb-var fb-fix fb-fix fb-bars)
  check "$2 fb 16-bit mode, fail fault" "fb-var rc=0 errno=0 320x240 virtual=320x240 bpp=16 red=11/5 green=5/6 blue=0/5 transp=0/0 rest=0
fb-fix rc=-1 errno=EIO
fb-fix rc=0 errno=0 id=panelsim-fb smem_len=153600 type=0 visual=2 line_length=640
fb-bars rc=0 errno=0 white=0x0000ffff" "$out"
  check "$2 fb file resized" 153600 "$(stat -c %s "$S/dev/fb0")"
  check "$2 fb 16-bit pixel" "00f8" "$(node_bytes fb0 $((40 * 2)) 2)"
}

# ------------------------------------------------------- once per run

screenshots() { # the frame decoded by its mode: 32, 16 and 24 bits per pixel
  local p=$1 out xy=() x
  for x in 0 1 2 3 4 5 6 7; do xy+=("$((x * 40 + 20)),0" "$((x * 40 + 20)),239"); done
  local bars32="000000 000000 ff0000 ff0000 00ff00 00ff00 0000ff 0000ff ffffff ffffff 808080 808080 ffff00 ffff00 123456 123456"
  # 16 bits: channels kept to 5/6/5 bits, then scaled back to 0..255
  local bars16="000000 000000 ff0000 ff0000 00ff00 00ff00 0000ff 0000ff ffffff ffffff 848284 848284 ffff00 ffff00 103552 103552"
  local mode expect
  for mode in "32:$bars32" "16:$bars16" "24:$bars32"; do
    fresh "shot-${mode%%:*}"
    expect=${mode#*:}
    sim --set FB_XRES=320 --set FB_YRES=240 --set FB_BPP=${mode%%:*} -- "$p" fb-bars >/dev/null
    "$PANELSIM" screenshot --state "$S" "$S/screen.png"
    check "screenshot ${mode%%:*} bpp status" 0 "$?"
    check "screenshot ${mode%%:*} bpp pixels" "320x240 $expect" "$(png_pixels "$S/screen.png" "${xy[@]}")"
  done
  # channel order from the config (blue in the high byte)
  fresh shot-bgr
  sim --set FB_RED=0/8 --set FB_BLUE=16/8 -- "$p" fb-bars >/dev/null
  "$PANELSIM" screenshot --state "$S" "$S/screen.png"
  check "screenshot bgr pixels" "800x480 ff0000 123456" "$(png_pixels "$S/screen.png" 150,0 799,479)"
  check "screenshot bgr stored" "ff000000" "$(node_bytes fb0 600 4)"
  check "screenshot without OUT refused" 125 "$("$PANELSIM" screenshot --state "$S" 2>/dev/null; echo $?)"
}

bad_device_config() {
  fresh badcfg
  local rc
  sim --set MTD12_SIZE=0x1000 -- true 2>/dev/null
  check "MTD size not a block multiple refused" 125 "$?"
  fresh badcfg
  sim --set FB_BPP=8 -- true 2>/dev/null
  rc=$?
  check "FB_BPP 8 refused" 125 "$rc"
  fresh badcfg
  sim --set CARD_SECTORS=0 -- true 2>/dev/null
  check "CARD_SECTORS 0 refused" 125 "$?"
}

host_untouched() {
  fresh host
  local tag=panelsim-selftest-$$
  local before_net before_mounts
  before_net=$(ip -o link show | awk -F': ' '{print $2}' | sort)
  before_mounts=$(wc -l </proc/self/mounts)
  sim -- bash -c "
    for d in /tmp /var /etc /usr/lib /mnt /misc /dev /run; do echo x >\$d/$tag; done
    ip addr add 10.99.0.1/24 dev eth0 2>/dev/null; ip link add dummy$$ type dummy 2>/dev/null
    modprobe bogus; reboot; /sbin/modprobe -r bogus
    test -e /tmp/$tag && test -e /misc/$tag" >/dev/null 2>&1
  check "sandbox writes work" 0 "$?"
  local d leaked=
  for d in /tmp /var /etc /usr/lib /mnt /dev /run; do [[ -e $d/$tag ]] && leaked+=" $d/$tag"; done
  check "host paths unchanged" "" "$leaked"
  check "host /misc absent" "no" "$([[ -e /misc ]] && echo yes || echo no)"
  check "/misc is DIR/misc" "x" "$(cat "$S/misc/$tag")"
  check "host links unchanged" "$before_net" "$(ip -o link show | awk -F': ' '{print $2}' | sort)"
  check "host mounts unchanged" "$before_mounts" "$(wc -l </proc/self/mounts)"
  check "stub log" "stub: modprobe bogus
stub: reboot
stub: modprobe -r bogus" "$(cat "$S/log")"
  check "host binfmt_misc untouched" "" "$(ls /proc/sys/fs/binfmt_misc 2>/dev/null | grep -x qemu-arm)"
}

sandbox_basics() {
  fresh basics
  local out
  out=$(cd "$SCRATCH" && sim -- bash -c 'echo "$PWD $(id -u) $(tr "\\0" "\\n" </proc/1/cmdline | grep -cx __inner) $PANELSIM_STATE"; exit 42')
  check "exit status, cwd, root, pid 1 is panelsim" "42 $SCRATCH 0 1 $S" "$? $out"
  sim -- bash -c 'logger -t kvtinstaller -p local1.err "no sw-description"; logger -t other hi'
  check "syslog lines" "local1.err kvtinstaller: no sw-description
user.notice other: hi" "$(cat "$S/syslog")"
  out=$(sim -- bash -c 'for t in udhcpc udhcpd arping sha256sum wget cpio; do readlink -f "$(type -P $t)"; done | sort -u; type -P test ifconfig route')
  check "busybox tools, real test/ifconfig/route" "/usr/bin/busybox
/usr/bin/test
/usr/sbin/ifconfig
/usr/sbin/route" "$out"
  local p
  for p in /dev/log /var/run /var/lock /mnt/system /misc/usb /misc/exsd /usr/lib/build-release \
           /usr/share/udhcpc /etc/ifplugd /etc/init.d/autofs /dev/null /dev/pts /dev/ptmx; do
    out=$(sim -- test -e "$p" && echo yes)
    check "path $p exists" yes "$out"
  done
}

# The sandbox builds its /run (= /var/run, /var/lock = /run/lock) on its own:
# run from a mount namespace whose /run is an empty tmpfs (a minimal container
# has no /run/lock), which must stay empty.
without_host_run() {
  fresh no-run
  local out
  out=$(unshare --mount --propagation private -- bash -c 'mount -t tmpfs empty /run && "$@"; find /run -mindepth 1' \
    sh "$PANELSIM" --state "$S" -- sh -c 'mkdir /var/lock/L /var/run/R && [ -d /run/lock/L ] && [ -d /run/R ] && echo own' 2>&1)
  check "sandbox without the host's /run/lock, leaving /run alone" own "$out"
}

armhf_everywhere() { # an armhf program started by a script and by an armhf program
  local arm=$1 host=$2 out
  fresh mixed
  out=$(sim -- bash -c "\$PANELSIM_EXEC $arm system '$host sram-wr8 3 9' sram-rd8 3")
  check "host program under armhf program" "sram-wr8 rc=0 errno=0
system rc=0 errno=0 status=0
sram-rd8 rc=0 errno=0 value=0x9" "$out"
  out=$(sim -- "$host" system "\$PANELSIM_EXEC $arm sram-rd8 3")
  check "armhf program through qemu-arm under host program" "sram-rd8 rc=0 errno=0 value=0x9
system rc=0 errno=0 status=0" "$out"
  out=$(sim -- "$arm" system "\$PANELSIM_EXEC $arm sram-rd8 3" 2>&1)
  check "no loader warnings" "sram-rd8 rc=0 errno=0 value=0x9
system rc=0 errno=0 status=0" "$out"
  # without binfmt_misc: panelsim starts CMD under qemu-arm, scripts use $PANELSIM_EXEC
  out=$(PANELSIM_NO_BINFMT=1 sim -- "$arm" sram-rd8 3)
  check "fallback runs CMD under qemu-arm" "sram-rd8 rc=0 errno=0 value=0x9" "$out"
  out=$(PANELSIM_NO_BINFMT=1 sim -- "$host" sram-rd8 3)
  check "fallback runs a host CMD as it is" "sram-rd8 rc=0 errno=0 value=0x9" "$out"
  out=$(PANELSIM_NO_BINFMT=1 sim -- bash -c "\$PANELSIM_EXEC $arm sram-rd8 3; \$PANELSIM_EXEC $host sram-rd8 3")
  check "fallback prefix for scripts, armhf and host programs alike" "sram-rd8 rc=0 errno=0 value=0x9
sram-rd8 rc=0 errno=0 value=0x9" "$out"
}

# Only the kernel's registration lets a host program (a shell, system())
# start an armhf program by its name, as on the panel.
kernel_starts_armhf() {
  local arm=$1 host=$2 out
  fresh kernel
  out=$(sim -- "$host" system "$arm sram-wr8 3 9")
  check "armhf program under host program" "sram-wr8 rc=0 errno=0
system rc=0 errno=0 status=0" "$out"
  out=$(sim -- "$arm" system "$arm sram-rd8 3" 2>&1)
  check "armhf program under armhf program, no loader warnings" "sram-rd8 rc=0 errno=0 value=0x9
system rc=0 errno=0 status=0" "$out"
}

# Why the sandbox has no registration, or nothing when it has one.
no_binfmt_reason() {
  fresh binfmt
  [[ -z $(sim -- sh -c 'echo "$PANELSIM_EXEC"') ]] && return
  if [[ -n ${PANELSIM_NO_BINFMT:-} ]]; then
    echo "PANELSIM_NO_BINFMT is set"
  else
    echo "kernel $(uname -r) gives the sandbox no binfmt_misc of its own (Linux 6.7 or later does)"
  fi
}

# ------------------------------------------------------------------ run

arm= host=
for probe in "${PROBES[@]}"; do
  case $(od -An -tx1 -j18 -N1 "$probe" | tr -d ' ') in
    28) arm=$probe ;;
    3e) host=$probe ;;
  esac
done

if ((kernel_binfmt)); then
  [[ -n $arm && -n $host ]] || { echo "SKIP: needs a host and an armhf probe"; exit 77; }
  reason=$(no_binfmt_reason)
  if [[ -n $reason ]]; then
    echo "SKIP: 'armhf program under host program' and 'armhf program under armhf program'" \
      "need qemu-arm registered with the kernel, and $reason." \
      "Scripts and tests start armhf programs through \$PANELSIM_EXEC (qemu-arm) instead."
    exit 77
  fi
  kernel_starts_armhf "$arm" "$host"
  echo "$passed passed, $failed failed"
  ((failed == 0))
  exit
fi

sandbox_basics
host_untouched
without_host_run
for probe in "${PROBES[@]}"; do
  name=$(basename "$probe")
  for t in sram_requests eeprom enotty inode_recognition hwinfo faults command_logging board_down \
           nor_flash nor_faults boot_card card_faults framebuffer; do
    $t "$probe" "$name"
  done
done
[[ -n $arm && -n $host ]] && armhf_everywhere "$arm" "$host"
screenshots "${PROBES[0]}"
bad_device_config

echo "$passed passed, $failed failed"
((failed == 0))

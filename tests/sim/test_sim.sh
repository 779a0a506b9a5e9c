#!/usr/bin/env bash
# Tests of the panel simulator: emulated SRAM/hwinfo/reset requests, inode
# recognition, faults, command logging, board-down status, syslog, and that
# the host stays untouched. Runs from the host; every probe runs in panelsim.
#
#   test_sim.sh PANELSIM SCRATCH PROBE...
#
# Each PROBE (a sim_probe build, any architecture) goes through all cases.
set -uo pipefail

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
  out=$(sim -- bash -c "exec 7<>/dev/sram; $p info-fd 7")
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
  out=$(sim -- bash -c "$p sram-wr8 0 5; $p sram-wr8 1 6" 2>/dev/null)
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

# ------------------------------------------------------- once per run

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
  out=$(sim -- bash -c 'for t in udhcpc udhcpd arping sha256sum; do readlink -f "$(type -P $t)"; done | sort -u; type -P test ifconfig route')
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

armhf_everywhere() { # an armhf program started by a script and by an armhf program
  local arm=$1 host=$2 out
  fresh mixed
  out=$(sim -- bash -c "\$PANELSIM_EXEC $arm system '$host sram-wr8 3 9' sram-rd8 3")
  check "host program under armhf program" "sram-wr8 rc=0 errno=0
system rc=0 errno=0 status=0
sram-rd8 rc=0 errno=0 value=0x9" "$out"
  out=$(sim -- "$host" system "$arm sram-rd8 3")
  check "armhf program under host program" "sram-rd8 rc=0 errno=0 value=0x9
system rc=0 errno=0 status=0" "$out"
  out=$(sim -- "$arm" system "$arm sram-rd8 3" 2>&1)
  check "no loader warnings" "sram-rd8 rc=0 errno=0 value=0x9
system rc=0 errno=0 status=0" "$out"
  # without binfmt_misc: panelsim starts CMD under qemu-arm, scripts use $PANELSIM_EXEC
  out=$(PANELSIM_NO_BINFMT=1 sim -- "$arm" sram-rd8 3)
  check "fallback runs CMD under qemu-arm" "sram-rd8 rc=0 errno=0 value=0x9" "$out"
  out=$(PANELSIM_NO_BINFMT=1 sim -- bash -c "echo \$PANELSIM_EXEC; \$PANELSIM_EXEC $arm sram-rd8 3")
  check "fallback prefix for scripts" "qemu-arm
sram-rd8 rc=0 errno=0 value=0x9" "$out"
}

# ------------------------------------------------------------------ run

sandbox_basics
host_untouched
for probe in "${PROBES[@]}"; do
  name=$(basename "$probe")
  for t in sram_requests enotty inode_recognition hwinfo faults command_logging board_down; do
    $t "$probe" "$name"
  done
done
arm= host=
for probe in "${PROBES[@]}"; do
  case $(od -An -tx1 -j18 -N1 "$probe" | tr -d ' ') in
    28) arm=$probe ;;
    3e) host=$probe ;;
  esac
done
[[ -n $arm && -n $host ]] && armhf_everywhere "$arm" "$host"

echo "$passed passed, $failed failed"
((failed == 0))

#!/usr/bin/env bash
# The main job on a simulated panel: the whole software update of a panel
# running version 1, carried through to version 2 by the reference fallback
# launcher, then a network scene and the touch screen. Each "start" is a
# fresh sandbox on the same persistent panel state (SRAM, card, files), as
# after a power cycle.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset host-release >/dev/null
cmake --build --preset host-release --target vevavovavev switch_client fallback kvt-installer \
  netconfig_client panel_runtime_client panelsim_interposer >/dev/null

build=$PWD/build/host-release
state=$PWD/build/demo
sim=$build/panelsim
netclient=$build/tests/boot/netconfig_client
runtime=$build/tests/hwkit/panel_runtime_client
rm -rf "$state" "$state.packages"

bold= plain=
[[ -t 1 ]] && bold=$'\033[1m' plain=$'\033[0m' # colour codes for a terminal only
say() { printf '\n%s== %s%s\n' "$bold" "$*" "$plain"; }
note() { printf '   %s\n' "$*"; }

# The panel helpers of the fallback example: one panelsim run per start.
BUILD=$build STATE=$state
. examples/fallback/sim/panel.sh

# What the launcher's exit status says about the path it took.
status_meaning() {
  case $1 in
    0) echo "ordinary start: panel runtime started" ;;
    3) echo "recovery or network update pending: fallback launcher started" ;;
    4) echo "update from local media pending: fallback launcher started with its install source" ;;
    5) echo "runtime start not confirmed: runtime tried once more" ;;
    255) echo "no fallback launcher named: panel runtime started" ;;
    *) echo "not a status of the launcher" ;;
  esac
}
# A start's lines, indented; the launcher's exit status with its meaning.
explain_start() {
  local line
  while IFS= read -r line; do
    [[ $line =~ ^boot\ launcher:\ exit\ status\ ([0-9]+)$ ]] && line+=" ($(status_meaning "${BASH_REMATCH[1]}"))"
    [[ $line == "fallback ended: status 99" ]] && line+=" (it reset the panel)"
    note "$line"
  done
}
# What the system itself ran, in order; a run of module loads on one line.
commands() {
  sed -n 's/^system: /$ /p; s/^reset: /board reset /p' "$state/log" | awk '
    function flush() { if (mods) print "   $ modprobe " mods; mods = "" }
    /^\$ modprobe [^ ]*$/ { mods = mods (mods ? ", " : "") $3; next }
    { flush(); print "   " $0 }
    END { flush() }'
}
boot_state() { "$sim" show --state "$state" | sed -n '/^Broken flag/,/^Log/p' | sed '$d' | sed 's/^/   /'; }
flag_line() { "$sim" show --state "$state" | sed -n 's/^ *value *[0-9]* *-> */broken flag /p'; }
# The card writes of the last start, by image, and the last one.
card_writes() {
  sed -n 's/^write: mmcblk0 off=\([0-9]*\) len=\([0-9]*\)$/\1 \2/p' "$state/log" |
    awk -v rootfs="$ROOTFS_SECTOR" -v kernel="$KERNEL_SECTOR" '
    function region(sector) {
      if (sector >= rootfs) return "root file system"
      if (sector >= kernel) return "kernel"
      return "boot loader (two copies)"
    }
    { bytes[region(int($1 / 512))] += $2; n++; last = $1 }
    END {
      printf "   card writes: %d requests; boot loader (two copies) %d bytes, root file system %d bytes,\n", n,
        bytes["boot loader (two copies)"], bytes["root file system"]
      printf "   kernel %d bytes (its first sector twice: blanked first, the real one last)\n", bytes["kernel"]
      if (n) printf "   last write: sector %d%s\n", last / 512,
        last / 512 == kernel ? ", the kernel'"'"'s first (it makes the card bootable)" : ""
    }'
}
card() { card_report | sed 's/^/   card: /'; }

say "1. A new panel: the factory puts version 1 on its boot card"
"$sim" --state "$state.packages" -- sh -c 'for v in 1 2; do examples/fallback/sim/make-package.sh $v "$1"; done' \
  sh "$state.packages/out" >/dev/null
note "Update packages built: $(cd "$state.packages/out" && for f in v1.cpio v2.cpio; do printf '%s (%s bytes) ' "$f" "$(stat -c %s "$f")"; done)"
note "each with rootfs.ext4 (ext4, /etc/version), kernel.img, bootloader.img, sw-description, signature"
panel_new "$state.packages/out/v1" | explain_start
card

say "2. The panel starts"
panel_start | explain_start
note "What the boot launcher ran:"
commands
note "The runtime confirmed its start: $(flag_line)"

say "3. An updater on the panel asks for version 2 from the USB stick"
mkdir -p "$state/misc/usb"
cp -r "$state.packages/out/v2" "$state/misc/usb/"
note "It stores the start information (mode 2 = USB, path /v2) and the network text, then calls"
note "the switch procedure:"
panel_request 2 /v2 | sed 's/^\(-*[0-9]*\) \([0-9]*\) \(.*\)/   switch result \1 (2 = local media), start mode \2, path \3/'
note "Boot state handed to the next start:"
boot_state | sed -n '1,4p;/install source/p'

say "4. The panel restarts: the fallback launcher validates the package and writes it"
panel_start | explain_start
note "What the system ran:"
commands
card_writes
note "Boot state afterwards: $(flag_line)"
"$sim" screenshot --state "$state" "$state/updating.png" >/dev/null
note "The screen while it wrote: $state/updating.png (\"Updating... \" on a thread of its own)"

say "5. The panel restarts into version 2"
panel_start | explain_start
card

say "6. Network: two ports bridged, the bridge's lease from the LAN, name servers fixed and back"
note "eth0 is cabled to the plant LAN (DHCP server 192.168.1.1), eth1 to a machine segment"
note "with one PC (192.168.1.60) that has no other way to the LAN."
: > "$state/log"
"$sim" --state "$state" --dhcp-server --lan-segment eth1=192.168.1.60/24 -- bash -c '
  client=$1 lan=$2 state=$3
  pc_reaches_lan() { "$lan" segment eth1 busybox ping -c 1 -W 1 192.168.1.1 >/dev/null 2>&1 && echo yes || echo no; }
  show_resolv() { echo "resolv.conf: $(paste -sd "|" /var/run/resolv.conf | sed "s/|/ | /g")"; }
  echo "PC on the machine segment reaches the LAN server: $(pc_reaches_lan)"
  "$client" bind 0 1 0 enable dhcp elapsed address ns
  brctl show br0 | sed -n "2,3p" | awk "NF >= 3 { printf \"br0: STP %s, members %s\", \$3, \$4; next } { printf \" %s\", \$1 }"; echo
  sleep 1.1  # the server writes its lease table once a second
  echo "LAN server lease table: $(busybox dumpleases -f "$state/net/udhcpd.leases" | awk "NR == 2 { print \$2, \"to\", \$1 }")"
  show_resolv
  echo "PC on the machine segment reaches the LAN server: $(pc_reaches_lan)"
  "$client" ns-fixed 10.0.0.53 10.0.0.54 ns
  show_resolv
  echo "bridge DHCP client now runs: $(tr "\0" " " </proc/$(cat /var/run/udhcpcbr0.pid)/cmdline | sed "s/.* -s //")"
  "$client" ns-dhcp ns
  show_resolv
' sh "$netclient" "$PWD/sim/net/lan.sh" "$state" 2>&1 | grep -v -e '^udhcpc: [^l]' -e '^mkdir: ' | sed 's/^/   /'
note "Commands the network library ran:"
commands

say "7. The panel runtime brings the touch screen into service and sets the backlight"
note "This is a platform-12 panel with ADC touch; its calibration file TOUCH.CLB holds a"
note "2 x 2 grid (88 bytes):"
mkdir -p "$state/mnt/system/touch"
points=""
for p in 0040004000400040 03C0004003C00040 004001C0004001C0 03C001C003C001C0; do points+=$p; done
printf 'TPCD0000005800020002%s%s' 0102 "$points" > "$state/mnt/system/touch/TOUCH.CLB"
note "  $(head -c 24 "$state/mnt/system/touch/TOUCH.CLB")... (magic, size 0x58, X 2, Y 2, setting bytes 01 02, 4 points)"
: > "$state/log"
"$sim" --state "$state" -- "$runtime" touch > "$state/touch.out"
note "Modules loaded: $(sed -n 's/^system: //p' "$state/log" | paste -sd, - | sed 's/,/, /g')"
note "Source that won: $(grep -o 'Success to Get Calibration from [A-Za-z ]*' "$state/touch.out" | sed 's/Success to Get Calibration from //')"
note "Touch driver requests: $(sed -n 's/^ioctl: dssts //p' "$state/log" | cut -c1-6 | paste -sd' ' -) (stop calibration, stop scan, calibration, scan, last report)"
note "What the touch driver now holds:"
"$sim" show --state "$state" | sed -n '/^Touch screen/,/^Backlight/p' | sed '$d' | sed 's/^/   /'
"$sim" --state "$state" -- "$runtime" backlight 12 | sed -n 's/^backlight: /   Backlight request: /p'
"$sim" show --state "$state" | sed -n 's/^Backlight/   Backlight/p'

say "Done. Full state and log: $sim show --state $state"

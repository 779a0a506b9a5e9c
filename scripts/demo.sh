#!/usr/bin/env bash
# The main job on a simulated panel: an ordinary start, then an update
# request carried through to the next start, then a short network scene. Each "start" is a fresh sandbox
# on the same persistent panel state (SRAM, files), as after a power cycle.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset host-release >/dev/null
cmake --build --preset host-release --target vevavovavev switch_client display_client netconfig_client \
  panel_runtime_client panelsim_interposer >/dev/null

build=$PWD/build/host-release
state=$PWD/build/demo
sim=$build/panelsim
launcher=$build/vevavovavev/vevavovavev
client=$build/tests/updates/switch_client
display=$build/tests/display/display_client
netclient=$build/tests/boot/netconfig_client
runtime=$build/tests/hwkit/panel_runtime_client
rm -rf "$state"

bold= plain=
[[ -t 1 ]] && bold=$'\033[1m' plain=$'\033[0m' # colour codes for a terminal only
say() { printf '\n%s== %s%s\n' "$bold" "$*" "$plain"; }
note() { printf '   %s\n' "$*"; }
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
explain_status() { # indents the start's lines, the exit status with its meaning
  local line
  while IFS= read -r line; do
    [[ $line =~ ^exit\ status\ ([0-9]+)$ ]] && line+=" ($(status_meaning "${BASH_REMATCH[1]}"))"
    note "$line"
  done
}
# The frame buffer requests by name, with what each asks.
fb_requests() {
  sed -n 's/^ioctl: fb0 //p' "$state/log" | sed -n '1,3p' | sed \
    -e 's/^0x4600\(.*\)/0x4600 FBIOGET_VSCREENINFO: read the mode (resolution, colour layout)\1/' \
    -e 's/^0x4601\(.*\)/0x4601 FBIOPUT_VSCREENINFO: apply the mode just read again,\1/' \
    -e 's/^0x4602\(.*\)/0x4602 FBIOGET_FSCREENINFO: read the fixed layout (memory size, line length)\1/' \
    -e 's/^/   /'
}
# What the system itself ran, in order, and what the devices were asked.
commands() { sed -n 's/^system: /   $ /p; s/^reset: /   board reset /p' "$state/log"; }
boot_state() { "$sim" show --state "$state" | sed -n '/^Broken flag/,/^Log/p' | sed '$d' | sed 's/^/   /'; }
install_programs() {  # stand-ins for the panel runtime and the fallback launcher
  mkdir -p "$state/mnt/system/bin" "$state/mnt/system/fallback"
  printf '#!/bin/sh\necho "panel runtime started" > /tmp/started\n' > "$state/mnt/system/bin/PanelRuntimeStarter"
  printf '#!/bin/sh\necho "fallback launcher started in $PWD with: $*" > /tmp/started\n' > "$state/mnt/system/fallback/setup"
  chmod +x "$state/mnt/system/bin/PanelRuntimeStarter" "$state/mnt/system/fallback/setup"
}
start_panel() {  # the panel powers up and the boot launcher runs once
  [ -d "$state" ] && : > "$state/log"
  "$sim" --state "$state" -- sh -c '
    "$1" /mnt/system/fallback/setup; status=$?
    sleep 0.3; echo "exit status $status"; cat /tmp/started 2>/dev/null
    addr=$(ip -4 -o addr show dev eth0 | awk "{print \$4}")
    echo "eth0: ${addr:-no address}"' sh "$launcher"
}

say "1. A new panel starts (SRAM empty)"
"$sim" --state "$state" -- true
install_programs
start_panel | explain_status
note "Commands the launcher ran:"
commands
note "Boot state afterwards (flag 3: runtime start not yet confirmed):"
boot_state | sed -n '1,4p'

say "2. An updater on the panel asks for an update from the USB stick"
note "It stores the start information (mode 2 = USB, path /updates/v2) and the network text,"
note "then calls the switch procedure:"
text=$'[Ethernet1]\r\nIPAddress=192.168.1.50\r\nSubnetMask=255.255.255.0\r\nDefaultGateway=192.168.1.1\r\nAutoNegotiation=0\r\nLinkSpeed=1\r\nDuplexSetting=1\r\n'
: > "$state/log"
"$sim" --state "$state" -- sh -c "'$client' store 2 /updates/v2 \"\$1\" && '$client' switch" sh "$text" |
  sed 's/^\(-*[0-9]*\) \([0-9]*\) \(.*\)/   switch result \1 (2 = local media), start mode \2, path \3/'
commands
note "Boot state handed to the next start:"
boot_state
note "The switch consumed the request: it moved it into flag 2 and the boot information"
note "area, then cleared the update header, start information and network text (absent above)."

say "3. The panel restarts: the launcher carries the request through"
start_panel | explain_status
note "Commands the launcher ran:"
commands
note "Boot state afterwards: flag 2 stays, so a start after a power cut carries the update through"
note "again; the fallback launcher sets the flag when it has installed the update (the stand-in"
note "here does not):"
boot_state | sed -n '1,4p;/^   Update header/,$p'

say "4. The fallback launcher shows its progress screen while it writes the images"
note "It runs the \"Updating... \" screen on a thread of its own; after a second the"
note "simulator saves what the panel's screen shows:"
: > "$state/log"
"$sim" --state "$state" -- "$display" updating 1100
"$sim" screenshot --state "$state" "$state/updating.png"
note "Frame buffer requests with which each drawing opens the screen:"
fb_requests
note "Picture: $state/updating.png (800 x 480, white text centred on black)"

say "5. Network: two ports bridged, the bridge's lease from the LAN, name servers fixed and back"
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

say "6. The panel runtime brings the touch screen into service and sets the backlight"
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

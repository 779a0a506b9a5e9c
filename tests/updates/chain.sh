#!/usr/bin/env bash
# An update request carried through on one simulated panel: a client stores
# the request and runs the switch; at the next start the boot launcher restores
# the network and starts the fallback launcher with the install source.
#   panelsim --state DIR --dhcp-server -- chain.sh SWITCH_CLIENT VEVAVOVAVEV
set -u
CLIENT=$(realpath "$1")
VV=$(realpath "$2")
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../lib/check.sh"
. "$HERE/steps.sh"

TWO_PORTS=$'[Ethernet1]\r\nIPAddress=192.168.1.50\r\nSubnetMask=255.255.255.0\r\nDefaultGateway=192.168.1.1\r\n'\
$'AutoNegotiation=0\r\nLinkSpeed=1\r\nDuplexSetting=1\r\n'\
$'[Ethernet2]\r\nIPAddress=10.20.0.7\r\nSubnetMask=255.255.0.0\r\n'
ETH1_BY_DHCP=$'IPAddress=192.168.1.60\r\nSubnetMask=255.255.255.0\r\n[Ethernet2]\r\nDHCPClient=1\r\n'

# The request is used up: nothing left to switch, and the next start too
# finds nothing of it.
expect_request_gone() {
  expect_true "update records cleared" sram zero-from 992
  expect_eq "check finds no request" 0 "$(client check)"
  expect_eq "second switch fails" "-1 -1 " "$(client switch)"
}

# --- start mode 0: update over the network ----------------------------------
case_begin "network request"
new_panel
expect_true "request stored" client store 0 "" "$TWO_PORTS"
expect_eq "check finds it" 1 "$(client check)"
expect_eq "switch" "1 0 " "$(client switch)"
expect_eq "flag" 1 "$(sram flag)"
expect_eq "eth0 kept" "0 192.168.1.50 255.255.255.0 192.168.1.1 1" "$(sram entry 0)"
expect_eq "eth1 kept" "0 10.20.0.7 255.255.0.0 0.0.0.0 0" "$(sram entry 1)"
expect_eq "no install source" "" "$(sram source)"
expect_eq "eth0 set at once" "192.168.1.50/24" "$(ipv4_of eth0)"
expect_eq "eth1 set at once" "10.20.0.7/16" "$(ipv4_of eth1)"
expect_eq "commands of the switch" "ifconfig eth0 192.168.1.50
ifconfig eth0 netmask 255.255.255.0
route add default gw 192.168.1.1 eth0
ifconfig eth1 10.20.0.7
ifconfig eth1 netmask 255.255.0.0" "$(commands)"
expect_true "link of eth0 at once" grep -q "^ethtool: eth0 sset autoneg=0 speed=100 duplex=1 " "$PANELSIM_STATE/log"
expect_true "update records cleared" sram zero-from 992

power_cycle
expect_eq "addresses gone with the power" "" "$(ipv4_of eth0)$(ipv4_of eth1)"
next_start
expect_eq "exit status" 3 "$STATUS"
expect_eq "eth0 restored" "192.168.1.50/24" "$(ipv4_of eth0)"
expect_eq "eth1 restored" "10.20.0.7/16" "$(ipv4_of eth1)"
expect_true "default route restored" sh -c "ip route | grep -q 'default via 192.168.1.1 dev eth0'"
expect_true "link of eth0 restored" grep -q "^ethtool: eth0 sset autoneg=0 speed=100 duplex=1 " "$PANELSIM_STATE/log"
expect_eq "fallback launcher, mode 1, no source" "$FALLBACK_DIR|1|1" "$(started fallback)"
expect_eq "runtime not started" "" "$(cat "$OUT/runtime" 2>/dev/null)"
expect_eq "flag stays for the fallback launcher" 1 "$(sram flag)"
expect_request_gone

# --- start mode 1: update from the external SD card --------------------------
case_begin "SD card request, eth1 by DHCP"
new_panel
expect_true "request stored" client store 1 /pkg/a "$ETH1_BY_DHCP"
expect_eq "switch" "2 1 /pkg/a" "$(client switch)"
expect_eq "flag" 2 "$(sram flag)"
expect_eq "install source" "/misc/exsd/pkg/a" "$(sram source)"
expect_eq "eth1 kept as DHCP" "1 0.0.0.0 0.0.0.0 0.0.0.0 0" "$(sram entry 1)"
expect_eq "no network change at once" "" "$(ipv4_of eth0)$(commands)"

power_cycle
next_start
expect_eq "exit status" 4 "$STATUS"
expect_eq "eth0 restored" "192.168.1.60/24" "$(ipv4_of eth0)"
expect_true "DHCP client started for eth1" grep -q '^system: udhcpc -i eth1 ' "$PANELSIM_STATE/log"
for i in $(seq 50); do [ -n "$(ipv4_of eth1)" ] && break; sleep 0.1; done
expect_true "eth1 leased an address [$(ipv4_of eth1)]" sh -c "ip -4 -o addr show dev eth1 | grep -q ' 192\.168\.1\.1[0-5][0-9]/24 '"
expect_eq "fallback launcher with the SD card source" "$FALLBACK_DIR|2|1|/misc/exsd/pkg/a" "$(started fallback)"
expect_request_gone

# --- start mode 2: update from USB storage -----------------------------------
case_begin "USB request"
new_panel
expect_true "request stored" client store 2 /pkg/a "$TWO_PORTS"
expect_eq "switch" "2 2 /pkg/a" "$(client switch)"
expect_eq "USB drivers prepared, network left alone" "$USB_DRIVERS" "$(commands)"
expect_eq "flag" 2 "$(sram flag)"
expect_eq "install source" "/misc/usb/pkg/a" "$(sram source)"

power_cycle
next_start
expect_eq "exit status" 4 "$STATUS"
expect_eq "eth0 restored" "192.168.1.50/24" "$(ipv4_of eth0)"
expect_eq "eth1 restored" "10.20.0.7/16" "$(ipv4_of eth1)"
expect_eq "fallback launcher with the USB source" "$FALLBACK_DIR|2|1|/misc/usb/pkg/a" "$(started fallback)"
expect_request_gone

# --- unknown start mode -----------------------------------------------------
case_begin "unknown start mode"
new_panel
expect_true "request stored" client store 5 /pkg/a "$TWO_PORTS"
expect_eq "switch" "2 5 /pkg/a" "$(client switch)"
expect_eq "flag" 0 "$(sram flag)"
power_cycle
next_start
expect_eq "exit status" 0 "$STATUS"
expect_eq "runtime started" "/mnt/system/bin|0" "$(started runtime)"
expect_eq "no network restored" "" "$(ipv4_of eth0)"

# --- a request without network text -----------------------------------------
case_begin "request without network text"
new_panel
sram fill 2016 1024 0xa5  # left from before: never a valid block
expect_true "request stored" client store 2 /pkg/a
expect_eq "switch fails" "-1 2 /pkg/a" "$(client switch)"
expect_eq "flag untouched" 0 "$(sram flag)"
expect_eq "check finds nothing" 0 "$(client check)"
expect_eq "no driver preparation" "" "$(commands)"

summary

#!/usr/bin/env bash
# The start-up decision of the boot launcher, row by row, through the real
# program on a simulated panel. Runs inside the simulator's sandbox:
#   panelsim --state DIR --lan-host 192.168.1.77/24 --dhcp-server -- decision.sh VEVAVOVAVEV
set -u
VV=$(realpath "$1")
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../lib/check.sh"
. "$HERE/../lib/panel.sh"

reset_panel() {  # runtime-present|runtime-missing
  power_cycle
  erase_sram
  install_stub "$FALLBACK_DIR/setup" fallback
  rm -f "$RUNTIME"
  [ "$1" = runtime-present ] && install_stub "$RUNTIME" runtime
  : > "$PANELSIM_STATE/log"
}

run_launcher() {
  (cd / && $PANELSIM_EXEC "$VV" "$@")
  STATUS=$?
}

# --- no first argument -----------------------------------------------------
case_begin "no argument, runtime present"
reset_panel runtime-present
run_launcher
expect_eq "exit status" 255 "$STATUS"
expect_eq "flag" 3 "$(sram flag)"
expect_eq "runtime started in its directory" "/mnt/system/bin|0" "$(started runtime)"
expect_eq "commands" "$START_MODULES
test -f /mnt/system/bin/PanelRuntimeStarter
/mnt/system/bin/PanelRuntimeStarter &" "$(commands)"

case_begin "no argument, runtime missing: reset"
reset_panel runtime-missing
run_launcher
expect_eq "board went down" 99 "$STATUS"
expect_eq "flag" 3 "$(sram flag)"
expect_eq "commands" "$START_MODULES
test -f /mnt/system/bin/PanelRuntimeStarter
modprobe tessel_reset" "$(commands)"
expect_eq "reset request" "0x5201" "$(log_lines reset)"
expect_eq "fallback not started" "" "$(started fallback)"

case_begin "argument longer than 255 characters is refused as none"
reset_panel runtime-present
run_launcher "/$(printf 'a%.0s' $(seq 300))/setup"
expect_eq "exit status" 255 "$STATUS"
expect_eq "flag" 3 "$(sram flag)"
expect_eq "runtime started" "/mnt/system/bin|0" "$(started runtime)"

# --- flag 0 ------------------------------------------------------------------
case_begin "flag 0"
reset_panel runtime-present
sram fill 992 64 0x5a
run_launcher "$FALLBACK_DIR/setup"
expect_eq "exit status" 0 "$STATUS"
expect_eq "flag" 3 "$(sram flag)"
expect_eq "commands" "$START_MODULES
modprobe spi_sram
test -f /mnt/system/bin/PanelRuntimeStarter
/mnt/system/bin/PanelRuntimeStarter &" "$(commands)"
expect_false "update area left alone" sram zero-from 992

case_begin "flag 0, runtime missing: reset after the pause"
reset_panel runtime-missing
t0=$(date +%s)
run_launcher "$FALLBACK_DIR/setup"
expect_eq "board went down" 99 "$STATUS"
expect_true "waited 5 s first" test $(($(date +%s) - t0)) -ge 5
expect_eq "fallback not started" "" "$(started fallback)"

case_begin "flag not readable"
reset_panel runtime-present
sram set 2 --eth0 0,192.168.1.80,255.255.255.0,0,0 --source /misc/usb/x
echo "fail sram 1" > "$PANELSIM_STATE/faults"
run_launcher "$FALLBACK_DIR/setup"
expect_eq "exit status" 0 "$STATUS"
expect_eq "flag" 3 "$(sram flag)"
expect_eq "runtime started" "/mnt/system/bin|0" "$(started runtime)"
expect_eq "no network restored" "" "$(ipv4_of eth0)"

# --- flag 1: recovery over the network --------------------------------------
case_begin "flag 1"
reset_panel runtime-present
sram set 1 --eth0 0,192.168.1.80,255.255.255.0,192.168.1.1,1 --eth1 0,0,0,0,0
sram fill 992 2048 0xa5
run_launcher "$FALLBACK_DIR/setup"
expect_eq "exit status" 3 "$STATUS"
expect_eq "flag" 1 "$(sram flag)"
expect_true "record rewritten whole" sram area-ok
expect_eq "entry kept" "0 192.168.1.80 255.255.255.0 192.168.1.1 1" "$(sram entry 0)"
expect_true "update area cleared" sram zero-from 992
expect_eq "fallback started, mode 1, no source" "$FALLBACK_DIR|1|1" "$(started fallback)"
expect_eq "address set" "192.168.1.80/24" "$(ipv4_of eth0)"
expect_eq "status file" "OK" "$(tr -d '\0' < /var/lock/eth0-status)"
expect_eq "commands" "$START_MODULES
modprobe spi_sram
$USB_DRIVERS
ifconfig eth0 up
/usr/libexec/libnetconfig.sh udhcpc eth0
arping -q -D -c 1 -I eth0 192.168.1.80
arping -q -U -c 1 -I eth0 192.168.1.80
route add default gw 192.168.1.1 eth0
./setup 1  &" "$(commands)"
expect_true "link mode 1: 100 Mbit/s full, no auto-negotiation" \
  grep -q "^ethtool: eth0 sset autoneg=0 speed=100 duplex=1 " "$PANELSIM_STATE/log"
expect_true "default route" sh -c "ip route | grep -q 'default via 192.168.1.1 dev eth0'"

case_begin "flag 1, DHCP entry and odd link mode"
reset_panel runtime-present
sram set 1 --eth0 0,0,0,0,0 --eth1 1,192.168.1.60,255.255.255.0,192.168.1.1,7
run_launcher "$FALLBACK_DIR/setup"
expect_eq "exit status" 3 "$STATUS"
expect_eq "eth0 skipped, eth1 by DHCP" "ifconfig eth1 up
udhcpc -i eth1 -b -p /var/run/udhcpc1.pid -s /usr/share/udhcpc/default1.script
route add default gw 192.168.1.1 eth1" "$(commands | sed -n '/^ifconfig/,/^route/p')"
expect_true "link mode 7 means auto-negotiation" \
  grep -q "^ethtool: eth1 sset autoneg=1 speed=10 duplex=0 " "$PANELSIM_STATE/log"
expect_false "kept address not used with DHCP" sh -c "ip -4 addr | grep -q 192.168.1.60"
expect_true "DHCP client runs" test -e /var/run/udhcpc1.pid

case_begin "flag 1, duplicate address"
reset_panel runtime-present
sram set 1 --eth0 0,192.168.1.77,255.255.255.0,0,2
run_launcher "$FALLBACK_DIR/setup"
expect_eq "exit status" 3 "$STATUS"
expect_eq "status file" "NG" "$(tr -d '\0' < /var/lock/eth0-status)"
expect_eq "address not taken" "" "$(ipv4_of eth0)"
expect_eq "no announcement, no route" "" "$(commands | grep -e '-U' -e '^route')"
expect_true "link still set" grep -q "^ethtool: eth0 sset autoneg=0 speed=100 duplex=0 " "$PANELSIM_STATE/log"
expect_eq "fallback started" "$FALLBACK_DIR|1|1" "$(started fallback)"

case_begin "flag 1, damaged area falls back to the defaults"
reset_panel runtime-present
sram set 1 --eth0 0,10.1.1.1,255.0.0.0,0,0 --bad-checksum
run_launcher "$FALLBACK_DIR/setup"
expect_eq "exit status" 3 "$STATUS"
expect_eq "eth0 default address" "192.168.1.80/24" "$(ipv4_of eth0)"
expect_eq "eth1 default address" "192.168.2.80/24" "$(ipv4_of eth1)"
expect_eq "defaults stored" "0 192.168.1.80 255.255.255.0 192.168.1.1 0" "$(sram entry 0)"
expect_true "stored area sound" sram area-ok

case_begin "flag 1, interface down: address operation does nothing"
reset_panel runtime-present
sram set 1 --eth0 0,192.168.1.80,255.255.255.0,0,0
ip link set eth0 down
# The launcher brings it up with ifconfig first, so the restore goes ahead.
run_launcher "$FALLBACK_DIR/setup"
expect_eq "address set after ifconfig up" "192.168.1.80/24" "$(ipv4_of eth0)"

# --- flag 2: update from local media ----------------------------------------
case_begin "flag 2"
reset_panel runtime-present
sram set 2 --eth0 0,192.168.1.80,255.255.255.0,0,0 --source /misc/usb/update
run_launcher "$FALLBACK_DIR/setup"
expect_eq "exit status" 4 "$STATUS"
expect_eq "flag" 2 "$(sram flag)"
expect_eq "source kept" "/misc/usb/update" "$(sram source)"
expect_eq "launch command" "./setup 1 /misc/usb/update &" "$(commands | tail -n 1)"
expect_eq "fallback started with the source" "$FALLBACK_DIR|2|1|/misc/usb/update" "$(started fallback)"
expect_eq "no route without gateway" "" "$(commands | grep '^route')"

case_begin "flag 2, source with blanks and shell characters"
reset_panel runtime-present
sram set 2 --source '/misc/usb/my update;touch /tmp/pwned'
run_launcher "$FALLBACK_DIR/setup"
expect_eq "exit status" 4 "$STATUS"
expect_eq "quoted" "./setup 1 '/misc/usb/my update;touch /tmp/pwned' &" "$(commands | tail -n 1)"
expect_eq "one argument" "$FALLBACK_DIR|2|1|/misc/usb/my update;touch /tmp/pwned" "$(started fallback)"
expect_false "nothing else started" test -e /tmp/pwned

case_begin "flag 2, launcher path with a blank"
reset_panel runtime-present
sram set 2 --source /misc/usb/u
install_stub "/mnt/system/fall back/set up" fallback
run_launcher "/mnt/system/fall back/set up"
expect_eq "quoted name" "'./set up' 1 /misc/usb/u &" "$(commands | tail -n 1)"
expect_eq "started in its directory" "/mnt/system/fall back|2|1|/misc/usb/u" "$(started fallback)"

# --- flag 3: runtime start not confirmed ------------------------------------
case_begin "flag 3, runtime present"
reset_panel runtime-present
sram set 3
run_launcher "$FALLBACK_DIR/setup"
expect_eq "exit status" 5 "$STATUS"
expect_eq "flag" 1 "$(sram flag)"
expect_eq "runtime started" "/mnt/system/bin|0" "$(started runtime)"
expect_eq "fallback not started" "" "$(started fallback)"

case_begin "flag 3, runtime missing"
reset_panel runtime-missing
sram set 3
run_launcher "$FALLBACK_DIR/setup"
expect_eq "exit status" 5 "$STATUS"
expect_eq "flag" 1 "$(sram flag)"
expect_eq "fallback in mode 2" "$FALLBACK_DIR|1|2" "$(started fallback)"
expect_eq "launch command" "./setup 2  &" "$(commands | tail -n 1)"

# --- first argument forms ---------------------------------------------------
case_begin "argument without a slash"
reset_panel runtime-missing
sram set 3
run_launcher setup
expect_eq "name and directory are the argument" "setup 2  &" "$(commands | tail -n 1)"

case_begin "argument /setup"
reset_panel runtime-missing
sram set 3
install_stub /mnt/system/fallback/setup fallback
(cd /mnt/system/fallback && $PANELSIM_EXEC "$VV" /setup)
expect_eq "name ./setup" "./setup 2  &" "$(commands | tail -n 1)"

summary

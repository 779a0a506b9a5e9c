#!/usr/bin/env bash
# Link-settings emulation through the interposer, exercised by a real
# program. Usage: ethtool.sh PROBE; run with: --down eth2
source "${BASH_SOURCE[0]%/*}/lib.sh"

PROBE=$1
probe() { $PANELSIM_EXEC "$PROBE" "$@"; }
CONFIG=$PANELSIM_STATE/config
LOG=$PANELSIM_STATE/log
set_config() { grep -v "^$1=" "$CONFIG" 2>/dev/null >"$CONFIG.new"; echo "$1=$2" >>"$CONFIG.new"; mv "$CONFIG.new" "$CONFIG"; }
clear_config() { grep -v "^$1=" "$CONFIG" 2>/dev/null >"$CONFIG.new"; mv "$CONFIG.new" "$CONFIG"; }
log_has() { grep -qxF "$1" "$LOG"; }

rm -rf "$PANELSIM_STATE/ethtool"
for port in eth0 eth1 eth2; do
  check_eq "$port default mode" "autoneg=1 speed=100 duplex=1 advertising=0x2f" "$(probe "$port" gset)"
done
check "gset logged" log_has "ethtool: eth0 gset"

# Round trip as the library does it: read, change, write, read again.
check_eq "sset eth0" "ok" "$(probe eth0 sset 1 10 0 0x3f)"
check "sset logged" log_has "ethtool: eth0 sset autoneg=1 speed=10 duplex=0 advertising=0x3f"
check_eq "state file" "autoneg=1 speed=10 duplex=0 advertising=0x3f" "$(cat "$PANELSIM_STATE/ethtool/eth0")"
check_eq "gset reads back" "autoneg=1 speed=10 duplex=0 advertising=0x3f" "$(probe eth0 gset)"
check_eq "other ports unchanged" "autoneg=1 speed=100 duplex=1 advertising=0x2f" "$(probe eth1 gset)"
check_eq "sset eth1 forced 100 full" "ok" "$(probe eth1 sset 0 100 1 0x2f)"
check_eq "eth1 reads back" "autoneg=0 speed=100 duplex=1 advertising=0x2f" "$(probe eth1 gset)"
check_eq "eth0 kept" "autoneg=1 speed=10 duplex=0 advertising=0x3f" "$(probe eth0 gset)"

# Values no PHY accepts are refused and change nothing.
for bad in "1 2 1 0x3f" "1 100 2 0x3f" "2 100 1 0x3f" "0 10000 1 0x2f"; do
  # shellcheck disable=SC2086 # each case is four arguments
  check_eq "sset $bad refused" "error: Invalid argument" "$(probe eth0 sset $bad)"
done
check_eq "refused sset changed nothing" "autoneg=1 speed=10 duplex=0 advertising=0x3f" "$(probe eth0 gset)"

# Link state: up by default, down by config or with the interface down.
check_eq "glink eth0" "link=1" "$(probe eth0 glink)"
check "glink logged" log_has "ethtool: eth0 glink"
check_eq "glink eth2 (interface down)" "link=0" "$(probe eth2 glink)"
set_config ETHTOOL_ETH1_LINK 0
check_eq "glink eth1 with LINK=0" "link=0" "$(probe eth1 glink)"
check_eq "glink eth0 unaffected" "link=1" "$(probe eth0 glink)"
clear_config ETHTOOL_ETH1_LINK
check_eq "glink eth1 back up" "link=1" "$(probe eth1 glink)"

# Injected failures.
set_config ETHTOOL_ETH0_FAIL sset,glink
check_eq "sset fails on request" "error: Input/output error" "$(probe eth0 sset 0 10 1 0x3f)"
check "fault logged" log_has "fault: ethtool eth0 sset"
check_eq "glink fails on request" "error: Input/output error" "$(probe eth0 glink)"
check_eq "gset still works" "autoneg=1 speed=10 duplex=0 advertising=0x3f" "$(probe eth0 gset)"
clear_config ETHTOOL_ETH0_FAIL

# Interfaces that are not emulated reach the kernel (under qemu-arm the
# request is not translated at all): an error, and nothing logged.
kernel_refuses() { [[ $(probe "$@") == "error: "* ]]; }
check "missing interface is refused" kernel_refuses eth5 gset
check "loopback is not emulated" kernel_refuses lo sset 0 10 1 0x3f
check_not "nothing logged for them" grep -qE "ethtool: (lo|eth5)" "$LOG"

summary

#!/usr/bin/env bash
# Ports and LAN wiring. Run with: --down eth2
source "${BASH_SOURCE[0]%/*}/lib.sh"

check "lo is up" has_flag lo UP
for port in eth0 eth1; do
  check "$port is up" has_flag "$port" UP
  check "$port has carrier" has_flag "$port" LOWER_UP
  check_eq "$port has no IPv4 address" "" "$(ipv4_of "$port")"
done
check "eth2 exists" ip link show eth2 >/dev/null
check_not "eth2 is down (--down)" has_flag eth2 UP
check_eq "eth2 has no IPv4 address" "" "$(ipv4_of eth2)"
check_eq "no other interfaces" "eth0 eth1 eth2 lo" \
  "$(ip -o link show | awk -F': ' '{ sub(/@.*/, "", $2); print $2 }' | sort | xargs)"
check_eq "stable MACs" "02:50:53:00:00:10 02:50:53:00:00:11 02:50:53:00:00:12" \
  "$(for p in eth0 eth1 eth2; do mac_of "$p"; done | xargs)"

# The peers are bridged in the LAN namespace, which is not this one.
check_not "LAN is a different namespace" \
  test "$(readlink /proc/self/ns/net)" = "$(readlink "/proc/$(<"$PANELSIM_STATE/net/lan.pid")/ns/net")"
for n in 0 1 2; do
  check "lan$n is a port of br0" lan exec sh -c "ip -o link show lan$n | grep -q 'master br0'"
done
check "br0 is up" lan exec sh -c "ip -o link show br0 | grep -q 'state UP'"

# A frame from eth0 reaches the LAN and comes back through eth1: with an
# address on each end, eth0 reaches a host that the LAN adds.
ip address add 10.9.0.2/24 dev eth0
lan add-host 10.9.0.1/24
check "LAN host reachable from eth0" busybox ping -c 1 -W 2 -I eth0 10.9.0.1 >/dev/null
lan del-host 10.9.0.1/24
ip address del 10.9.0.2/24 dev eth0

summary

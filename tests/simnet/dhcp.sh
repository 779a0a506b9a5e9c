#!/usr/bin/env bash
# DHCP clients against the LAN's server, and stopping them with the platform
# script. Run with: --dhcp-server
source "${BASH_SOURCE[0]%/*}/lib.sh"

NETCONFIG=/usr/libexec/libnetconfig.sh
RESOLV=/var/run/resolv.conf

start_client() {  # PORT SCRIPT-PREFIX
  local n=${1#eth}
  udhcpc -i "$1" -b -p "/var/run/udhcpc$n.pid" -s "/usr/share/udhcpc/$2$n.script" >/dev/null 2>&1
}
in_pool() {
  [[ $1 =~ ^192\.168\.1\.([0-9]+)/24$ ]] && ((BASH_REMATCH[1] >= 100 && BASH_REMATCH[1] <= 150))
}
client_pid() { cat "/var/run/udhcpc$1.pid" 2>/dev/null; }

rm -f "$RESOLV"
check "udhcpc on eth0 starts" start_client eth0 default
check "pid file of eth0" test -s /var/run/udhcpc0.pid
pid0=$(client_pid 0)
check "eth0 address from the pool" in_pool "$(ipv4_of eth0)"
default_via() { [[ $(ip route show default dev "$1") == "default via $2 "* ]]; }
check "default route via the router" default_via eth0 192.168.1.1
check_eq "default script writes the name servers" $'nameserver 192.168.1.1\nnameserver 192.168.1.2' \
  "$(cat "$RESOLV" 2>/dev/null)"

rm -f "$RESOLV"
check "udhcpc on eth1 with fixed-DNS script" start_client eth1 fixed_dns
check "eth1 address from the pool" in_pool "$(ipv4_of eth1)"
check_not "fixed-DNS script leaves the name servers alone" test -e "$RESOLV"
check "leases kept in the state dir" test -e "$PANELSIM_STATE/net/udhcpd.leases"

# Stopping one client leaves the other.
check "stop eth0 client" "$NETCONFIG" udhcpc eth0
check_not "eth0 pid file gone" test -e /var/run/udhcpc0.pid
check_not "eth0 client ended" alive "$pid0"
check "eth1 pid file still there" test -e /var/run/udhcpc1.pid
check "stopping a client that does not run succeeds" "$NETCONFIG" udhcpc eth0

# "eth" stops every Ethernet client.
start_client eth0 default
pid0=$(client_pid 0)
pid1=$(client_pid 1)
check "stop all Ethernet clients" "$NETCONFIG" udhcpc eth
check_not "eth0 pid file gone after 'eth'" test -e /var/run/udhcpc0.pid
check_not "eth1 pid file gone after 'eth'" test -e /var/run/udhcpc1.pid
check_not "eth0 client ended after 'eth'" alive "$pid0"
check_not "eth1 client ended after 'eth'" alive "$pid1"

# A stale pid file naming some other process: file removed, process spared.
sleep 30 &
bystander=$!
echo "$bystander" >/var/run/udhcpc2.pid
check "stale pid file handled" "$NETCONFIG" udhcpc eth2
check_not "stale pid file removed" test -e /var/run/udhcpc2.pid
check "unrelated process spared" kill -0 "$bystander"
kill "$bystander"

for bad in "udhcpc" "udhcpc eth7x" "udhcpc wlan0" "frob eth0" "ifplugd br0"; do
  # shellcheck disable=SC2086 # each case is a command line
  check_not "rejects '$bad'" "$NETCONFIG" $bad 2>/dev/null
done
check "ifplugd stop without a monitor succeeds" "$NETCONFIG" ifplugd eth0

# A client stopped right after it went to the background: its first pid is
# already gone while the file still names it, the lasting pid comes a moment
# later. The client must end all the same, never left running without a file.
for round in 1 2 3 4 5; do
  start_client eth1 default
  "$NETCONFIG" udhcpc eth1
  sleep 0.2
  check_eq "client stopped at once ends ($round)" "" "$(pgrep -x udhcpc)"
  check_not "its pid file gone ($round)" test -e /var/run/udhcpc1.pid
  pkill -x udhcpc
done

# The same port gets the same address again (stable MAC, lease kept).
addr=$(ipv4_of eth0)
ifconfig eth0 0.0.0.0
start_client eth0 default
check_eq "same lease again" "$addr" "$(ipv4_of eth0)"
"$NETCONFIG" udhcpc eth

summary

#!/usr/bin/env bash
# A bridge over two ports of the panel, made with the real tools: bridge-utils
# brctl, busybox udhcpc and arping. No pair of ports closes a loop in the LAN.
# Run with: --dhcp-server --lan-host 192.168.1.77/24 --lan-segment eth1=192.168.1.60/24
source "${BASH_SOURCE[0]%/*}/lib.sh"

LAN_PACKETS=/sys/class/net/br0/statistics/rx_packets

check_eq "brctl is bridge-utils'" /usr/sbin/brctl "$(readlink -f "$(type -P brctl)")"
check "eth1 hangs on a segment of its own" \
  lan exec sh -c "ip -o link show lan1 | grep -q 'master seg1'"
for n in 0 1 2; do
  check "LAN port lan$n is isolated" lan exec sh -c "bridge -d link show dev lan$n | grep -q 'isolated on'"
done

far_reaches_server() { lan segment eth1 busybox ping -c 1 -W 1 192.168.1.1 >/dev/null 2>&1; }
check_not "the far host cannot reach the LAN on its own" far_reaches_server

# eth0 and eth2 share the LAN: bridged without spanning tree they would close
# a loop, were the LAN's ports not isolated. A few broadcasts must stay a few
# frames on the LAN, not a storm.
brctl addbr br0
brctl addif br0 eth0
brctl addif br0 eth2
ifconfig eth0 0.0.0.0 up
ifconfig eth2 0.0.0.0 up
brctl stp br0 off
ip link set br0 up
before=$(lan exec cat "$LAN_PACKETS")
arping -q -c 3 -w 1 -I br0 192.168.1.200 >/dev/null 2>&1
sleep 1
seen=$(($(lan exec cat "$LAN_PACKETS") - before))
((seen <= 12)) && pass || fail_check "loop over eth0+eth2: $seen frames reached the LAN for 3 broadcasts"
ip link set br0 down
brctl delif br0 eth2
brctl delif br0 eth0
brctl delbr br0
check_not "bridge removed" ip link show br0

# eth0 (LAN) and eth1 (its own segment) bridged: the panel joins the two.
start=$EPOCHREALTIME
brctl addbr br0
brctl addif br0 eth0
brctl addif br0 eth1
ifconfig eth0 0.0.0.0 up
ifconfig eth1 0.0.0.0 up
brctl stp br0 off
ip link set br0 up
udhcpc -i br0 -b -p /var/run/udhcpcbr0.pid -s /usr/share/udhcpc/defaultbr0.script >/dev/null 2>&1
echo "bridge up with a lease in $(((${EPOCHREALTIME/./} - ${start/./}) / 1000)) ms"
check_eq "members" "eth0 eth1" "$(ls /sys/class/net/br0/brif | xargs)"
check_eq "STP off" 0 "$(cat /sys/class/net/br0/bridge/stp_state)"
[[ $(ipv4_of br0) =~ ^192\.168\.1\.1[0-5][0-9]/24$ ]] && pass || fail_check "br0 lease: '$(ipv4_of br0)'"
check_eq "name servers of the lease" $'nameserver 192.168.1.1\nnameserver 192.168.1.2' \
  "$(cat /var/run/resolv.conf 2>/dev/null)"
check "far host reaches the LAN through the panel" far_reaches_server
check "arping from br0 finds a LAN host" test "$(arping -q -D -c 1 -I br0 192.168.1.77; echo $?)" = 1
check "arping from br0 finds the far host" test "$(arping -q -D -c 1 -I br0 192.168.1.60; echo $?)" = 1
check "arping from br0: a free address" arping -q -D -c 1 -I br0 192.168.1.90
brctl stp br0 on
check_eq "STP on" 1 "$(cat /sys/class/net/br0/bridge/stp_state)"

/usr/libexec/libnetconfig.sh udhcpc br0
check_not "bridge client stopped" test -e /var/run/udhcpcbr0.pid

summary

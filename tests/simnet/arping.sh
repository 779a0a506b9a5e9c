#!/usr/bin/env bash
# Duplicate address detection against LAN hosts.
# Run with: --lan-host 192.168.7.20/24 --lan-host 10.1.2.3/8
source "${BASH_SOURCE[0]%/*}/lib.sh"

# probe TOOL PORT ADDR: the library's probe; non-zero when a host answered.
probe() { "$1" -q -D -c 1 -I "$2" "$3"; }

busybox_arping() { busybox arping "$@"; }

for tool in arping busybox_arping; do
  for port in eth0 eth1; do
    check_not "$tool: conflict with 192.168.7.20 on $port" probe $tool $port 192.168.7.20
    check_not "$tool: conflict with 10.1.2.3 on $port" probe $tool $port 10.1.2.3
  done
  check "$tool: 192.168.7.21 is free" probe $tool eth0 192.168.7.21
done

# Announcing needs the address on the port: the tool binds to it.
ip address add 192.168.7.21/24 dev eth0
check "announcement of an own address" arping -q -U -c 1 -I eth0 192.168.7.21
ip address del 192.168.7.21/24 dev eth0

# A host that joins later is found, and no longer once it has left.
check "192.168.7.30 free at first" probe arping eth0 192.168.7.30
lan add-host 192.168.7.30/24
check_not "192.168.7.30 taken after add-host" probe arping eth0 192.168.7.30
lan del-host 192.168.7.30/24
check "192.168.7.30 free after del-host" probe arping eth0 192.168.7.30

summary

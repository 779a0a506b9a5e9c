#!/usr/bin/env bash
# Wires the panel's Ethernet ports into a private LAN.
#
#   setup.sh DIR [--down ethN]... [--lan-host ADDR/PREFIX]... [--dhcp-server]
#                [--mac ethN=XX:XX:XX:XX:XX:XX]...
#                [--lan-segment ethN[=ADDR/PREFIX]]... [--lan-time-server]
#                [--http-server ROOT]
#
# Runs as root inside the sandbox's fresh network namespace, before the
# command under test. eth0..eth2 become veth interfaces here (up, no address),
# their peers lan0..lan2 sit in a second, "LAN" namespace, enslaved to the
# bridge br0. LAN hosts are addresses on br0, the DHCP server is busybox
# udhcpd on br0. The LAN namespace is held by a background process of the
# sandbox's PID namespace, so it and udhcpd end with the sandbox.
#
# The LAN never forwards a frame from one panel port to another: its ports
# are isolated, so they reach br0 (hosts, server) but not each other. A
# bridge the panel makes over two ports can therefore never close a loop.
# --lan-segment ethN gives ethN a segment of its own (bridge segN in the LAN
# namespace, optionally with one host holding ADDR in a namespace of its
# own), reached from the LAN only through the panel's own bridge.
#
# State under DIR/net: lan.pid (holder; its /proc/PID/ns/net is the LAN),
# segmentN.pid (holder of ethN's segment host), udhcpd.conf, udhcpd.leases,
# udhcpd.pid, udhcpd.log; with --lan-time-server (chronyd answering on every
# LAN address) chrony.conf, chronyd.pid, chronyd.log; with --http-server
# (httpd.py serving ROOT on port 80 of every LAN address) httpd.pid, httpd.log.
set -euo pipefail

readonly PORTS=(eth0 eth1 eth2)
readonly DHCP_ROUTER=192.168.1.1
# Two name servers, so that a lease fills both lines the panel reads back.
readonly DHCP_DNS="192.168.1.1 192.168.1.2"
readonly DHCP_PREFIX=24
readonly DHCP_START=192.168.1.100
readonly DHCP_END=192.168.1.150
readonly DHCP_LEASE_SECONDS=3600
# udhcpd probes each address with ARP before offering it; 2 s by default.
readonly DHCP_ARP_PROBE_MS=50
readonly HTTPD=${BASH_SOURCE[0]%/*}/httpd.py

die() { echo "simnet setup: $*" >&2; exit 2; }

usage() {
  die "usage: setup.sh DIR [--down ethN]... [--lan-host ADDR/PREFIX]... [--dhcp-server] [--mac ethN=MAC]... [--lan-segment ethN[=ADDR/PREFIX]]... [--lan-time-server] [--http-server ROOT]"
}

is_port() { [[ $1 =~ ^eth[0-2]$ ]]; }
is_ipv4_prefix() {
  [[ $1 =~ ^([0-9]{1,3})\.([0-9]{1,3})\.([0-9]{1,3})\.([0-9]{1,3})/([0-9]{1,2})$ ]] || return 1
  local i
  for i in 1 2 3 4; do ((BASH_REMATCH[i] <= 255)) || return 1; done
  ((BASH_REMATCH[5] <= 32))
}
is_mac() { [[ $1 =~ ^([0-9a-fA-F]{2}:){5}[0-9a-fA-F]{2}$ ]]; }

(($# >= 1)) || usage
DIR=$1
shift
[[ $DIR == /* ]] || die "DIR must be an absolute path: $DIR"

declare -A down=() mac=() segment=()
lan_hosts=()
dhcp_server=0
time_server=0
http_root=
while (($#)); do
  case $1 in
    --down)
      { (($# >= 2)) && is_port "$2"; } || die "--down needs eth0, eth1 or eth2"
      down[$2]=1; shift 2 ;;
    --lan-host)
      { (($# >= 2)) && is_ipv4_prefix "$2"; } || die "--lan-host needs ADDR/PREFIX, got '${2-}'"
      lan_hosts+=("$2"); shift 2 ;;
    --dhcp-server)
      dhcp_server=1; shift ;;
    --lan-time-server)
      time_server=1; shift ;;
    --http-server)
      { (($# >= 2)) && [[ $2 == /* && -d $2 ]]; } || die "--http-server needs the absolute path of a directory, got '${2-}'"
      http_root=$2; shift 2 ;;
    --mac)
      { (($# >= 2)) && is_port "${2%%=*}" && is_mac "${2#*=}"; } || die "--mac needs ethN=XX:XX:XX:XX:XX:XX"
      mac[${2%%=*}]=${2#*=}; shift 2 ;;
    --lan-segment)
      { (($# >= 2)) && is_port "${2%%=*}"; } || die "--lan-segment needs ethN or ethN=ADDR/PREFIX"
      [[ $2 != *=* ]] || is_ipv4_prefix "${2#*=}" || die "--lan-segment needs ethN=ADDR/PREFIX, got '$2'"
      if [[ $2 == *=* ]]; then segment[${2%%=*}]=${2#*=}; else segment[$2]=-; fi
      shift 2 ;;
    *) usage ;;
  esac
done

# Never rewire a namespace that already has interfaces: the host's has, a
# freshly unshared one holds only lo.
assert_fresh_namespace() {
  local name others=()
  # Ask the kernel, not /sys: /sys may still show another namespace's view.
  while read -r name; do
    [[ $name == lo ]] || others+=("$name")
  done < <(ip -o link show | awk -F': ' '{ sub(/@.*/, "", $2); print $2 }')
  ((${#others[@]} == 0)) || die "refusing: this network namespace already has ${others[*]}"
}

# A namespace of the LAN belongs to a child that sleeps for the sandbox's
# lifetime; its pid lands in holder_pid and in the file named.
start_holder() { # PIDFILE
  local self
  self=$(readlink /proc/self/ns/net)
  unshare --net -- sleep infinity </dev/null >/dev/null 2>&1 {nap_fd}>&- &
  holder_pid=$!
  holders+=("$holder_pid")
  echo "$holder_pid" >"$1"
  local tries=0
  until [[ $(readlink "/proc/$holder_pid/ns/net" 2>/dev/null) != "$self" ]]; do
    kill -0 "$holder_pid" 2>/dev/null || die "namespace holder did not start"
    ((++tries < 2000)) || die "namespace holder did not unshare"
    nap 0.001
  done
}

start_lan_holder() {
  start_holder "$DIR/net/lan.pid"
  lan_pid=$holder_pid
}

# Sleeps without starting a process: a read that times out on an idle pipe.
exec {nap_fd}<> <(:)
nap() { read -rt "$1" -u "$nap_fd" _ || true; }

in_lan() { nsenter --net="/proc/$lan_pid/ns/net" -- "$@"; }

# Locally administered, stable MACs so that DHCP leases survive a rerun.
port_mac() { echo "${mac[$1]:-02:50:53:00:00:1${1#eth}}"; }

disable_ipv6() { echo 1 >/proc/sys/net/ipv6/conf/default/disable_ipv6 2>/dev/null || true; }

# The switch a port's LAN end hangs on: br0, or its own segment's bridge.
switch_of() { if [[ -n ${segment[$1]-} ]]; then echo "seg${1#eth}"; else echo br0; fi; }

wire_ports() {
  local port n cmds=() lan_cmds=()
  lan_cmds+=("link set lo up"
             "link add br0 address 02:50:53:00:02:00 type bridge stp_state 0"
             "link set br0 up")
  for port in "${!segment[@]}"; do
    n=${port#eth}
    lan_cmds+=("link add seg$n address 02:50:53:00:02:1$n type bridge stp_state 0" "link set seg$n up")
  done
  local base=${#lan_cmds[@]}
  cmds+=("link set lo up")
  for port in "${PORTS[@]}"; do
    n=${port#eth}
    cmds+=("link add $port address $(port_mac "$port") type veth peer name lan$n address 02:50:53:00:01:1$n netns $lan_pid")
    [[ -n ${down[$port]-} ]] || cmds+=("link set $port up")
    # isolated: frames from this port reach the LAN's hosts, never another port
    lan_cmds+=("link set lan$n master $(switch_of "$port")"
               "link set dev lan$n type bridge_slave isolated on"
               "link set lan$n up")
  done
  local host
  for host in "${lan_hosts[@]}"; do lan_cmds+=("address add $host dev br0"); done
  if ((dhcp_server)) && ! printf '%s\n' "${lan_hosts[@]}" | grep -qx "$DHCP_ROUTER/$DHCP_PREFIX"; then
    lan_cmds+=("address add $DHCP_ROUTER/$DHCP_PREFIX dev br0")
  fi
  in_lan sh -c 'echo 1 >/proc/sys/net/ipv6/conf/default/disable_ipv6' 2>/dev/null || true
  in_lan ip -batch - <<<"$(printf '%s\n' "${lan_cmds[@]:0:base}")"
  ip -batch - <<<"$(printf '%s\n' "${cmds[@]}")"
  in_lan ip -batch - <<<"$(printf '%s\n' "${lan_cmds[@]:base}")"
}

# A segment's host: a namespace of its own, wired to segN like a PC on that
# segment's switch.
add_segment_hosts() {
  local port n
  for port in "${!segment[@]}"; do
    [[ ${segment[$port]} != - ]] || continue
    n=${port#eth}
    start_holder "$DIR/net/segment$n.pid"
    nsenter --net="/proc/$holder_pid/ns/net" -- \
      sh -c 'echo 1 >/proc/sys/net/ipv6/conf/default/disable_ipv6' 2>/dev/null || true
    nsenter --net="/proc/$holder_pid/ns/net" -- ip -batch - <<EOF
link set lo up
link add host0 address 02:50:53:00:03:1$n type veth peer name seg${n}h netns $lan_pid
address add ${segment[$port]} dev host0
link set host0 up
EOF
    in_lan ip -batch - <<EOF
link set seg${n}h master seg$n
link set seg${n}h up
EOF
  done
}

write_udhcpd_conf() {
  cat >"$DIR/net/udhcpd.conf" <<EOF
interface br0
start $DHCP_START
end $DHCP_END
max_leases 51
lease_file $DIR/net/udhcpd.leases
pidfile $DIR/net/udhcpd.pid
auto_time 1
option subnet 255.255.255.0
option router $DHCP_ROUTER
option dns $DHCP_DNS
option lease $DHCP_LEASE_SECONDS
EOF
  [[ -e $DIR/net/udhcpd.leases ]] || : >"$DIR/net/udhcpd.leases"
}

# Starts a daemon in the LAN namespace, its pid in the variable named VAR
# (at once, so a failed setup can end it), and returns once it listens on
# PROTO (udp or tcp) port PORT (hex, as /proc/net/udp and tcp show it).
#   start_lan_daemon VAR NAME PROTO PORT LOG CMD [ARGS...]
start_lan_daemon() {
  local var=$1 name=$2 proto=$3 port=$4 log=$5 pid tries=0
  shift 5
  nsenter --net="/proc/$lan_pid/ns/net" -- "$@" </dev/null >>"$log" 2>&1 {nap_fd}>&- &
  pid=$!
  printf -v "$var" %s "$pid"
  # the local address's port; a TCP socket also in state 0A (LISTEN)
  local listening=" [0-9A-F]*:$port 00000000:0000 "
  [[ $proto == udp ]] || listening+="0A "
  until grep -q "$listening" "/proc/$pid/net/$proto" 2>/dev/null; do
    kill -0 "$pid" 2>/dev/null || die "$name ended at start, see $log"
    ((++tries < 2000)) || die "$name does not listen"
    nap 0.001
  done
}

# Returns once udhcpd listens on port 67, so that the first DISCOVER of a
# client started right after setup is not lost (its retry comes 3 s later).
start_dhcp_server() {
  write_udhcpd_conf
  start_lan_daemon dhcp_pid udhcpd udp 0043 "$DIR/net/udhcpd.log" \
    busybox udhcpd -f -a "$DHCP_ARP_PROBE_MS" "$DIR/net/udhcpd.conf"
}

# A time server on every LAN address: chronyd serves its clock and never
# touches one (-x). Returns once it listens on port 123.
start_time_server() {
  printf '%s\n' "local stratum 8" "allow" "cmdport 0" "bindcmdaddress /" \
    "pidfile $DIR/net/chronyd.pid" >"$DIR/net/chrony.conf"
  start_lan_daemon time_pid chronyd udp 007B "$DIR/net/chronyd.log" \
    chronyd -x -n -u root -f "$DIR/net/chrony.conf"
}

# The files of ROOT on port 80 of every LAN address, read-only; faults and
# one log line per request in DIR (httpd.py). Returns once it listens.
start_http_server() {
  start_lan_daemon http_pid httpd.py tcp 0050 "$DIR/net/httpd.log" \
    /usr/bin/python3 -B "$HTTPD" "$http_root" "$DIR"
  echo "$http_pid" >"$DIR/net/httpd.pid"
}

# Returns once every port that is up carries its link and its LAN end
# forwards: the kernel reports carrier changes a little later (up to a
# second on a loaded machine), and a first probe sent before that is lost.
wait_wired() {
  local port n tries=0
  for port in "${PORTS[@]}"; do
    [[ -n ${down[$port]-} ]] && continue
    n=${port#eth}
    until ip -o link show dev "$port" | grep -q 'state UP' &&
      in_lan bridge -o link show dev "lan$n" | grep -q 'state forwarding'; do
      ((++tries < 5000)) || die "$port has no link to the LAN"
      nap 0.001
    done
  done
}

# A failed setup leaves no helper behind (panelsim then aborts the run).
# shellcheck disable=SC2317 # run by the EXIT trap
undo_on_failure() {
  (($? == 0)) && return
  [[ -n $dhcp_pid ]] && kill "$dhcp_pid" 2>/dev/null
  [[ -n $time_pid ]] && kill "$time_pid" 2>/dev/null
  [[ -n $http_pid ]] && kill "$http_pid" 2>/dev/null
  local pid
  for pid in "${holders[@]}"; do kill "$pid" 2>/dev/null; done
}

assert_fresh_namespace
mkdir -p "$DIR/net"
lan_pid='' dhcp_pid='' time_pid='' http_pid='' holders=()
trap undo_on_failure EXIT
disable_ipv6
start_lan_holder
wire_ports
add_segment_hosts
wait_wired
if ((dhcp_server)); then start_dhcp_server; fi
if ((time_server)); then start_time_server; fi
if [[ -n $http_root ]]; then start_http_server; fi
exit 0

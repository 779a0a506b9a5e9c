#!/usr/bin/env bash
# Acts on the sandbox's LAN (the namespace behind eth0..eth2) from inside the
# sandbox, e.g. to let a conflicting host appear in the middle of a test.
#
#   lan.sh add-host ADDR/PREFIX   a LAN host now holds ADDR
#   lan.sh del-host ADDR/PREFIX   ... and no longer does
#   lan.sh exec CMD [ARGS...]     run CMD in the LAN namespace
#   lan.sh segment ethN CMD [ARGS...]
#                                 run CMD on the host of ethN's own segment
#                                 (panelsim --lan-segment ethN=ADDR/PREFIX)
#
# The LAN is found through $PANELSIM_STATE/net/lan.pid, a segment's host
# through segmentN.pid, both written by setup.sh.
set -euo pipefail

die() { echo "lan.sh: $*" >&2; exit 2; }

[[ -n ${PANELSIM_STATE-} ]] || die "PANELSIM_STATE is not set (run inside the simulator)"
lan_pid=$(<"$PANELSIM_STATE/net/lan.pid") || die "no LAN in $PANELSIM_STATE"
netns=/proc/$lan_pid/ns/net
[[ -e $netns ]] || die "the LAN holder $lan_pid is gone"

(($# >= 2)) || die "usage: lan.sh add-host|del-host ADDR/PREFIX | exec CMD... | segment ethN CMD..."
case $1 in
  add-host) exec nsenter --net="$netns" -- ip address add "$2" dev br0 ;;
  del-host) exec nsenter --net="$netns" -- ip address del "$2" dev br0 ;;
  exec) shift; exec nsenter --net="$netns" -- "$@" ;;
  segment)
    [[ $2 =~ ^eth[0-2]$ && $# -ge 3 ]] || die "usage: lan.sh segment ethN CMD..."
    host_pid=$(<"$PANELSIM_STATE/net/segment${2#eth}.pid") || die "$2 has no segment host"
    [[ -e /proc/$host_pid/ns/net ]] || die "the segment host $host_pid is gone"
    shift 2
    exec nsenter --net="/proc/$host_pid/ns/net" -- "$@" ;;
  *) die "unknown verb $1" ;;
esac

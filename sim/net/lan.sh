#!/usr/bin/env bash
# Acts on the sandbox's LAN (the namespace behind eth0..eth2) from inside the
# sandbox, e.g. to let a conflicting host appear in the middle of a test.
#
#   lan.sh add-host ADDR/PREFIX   a LAN host now holds ADDR
#   lan.sh del-host ADDR/PREFIX   ... and no longer does
#   lan.sh exec CMD [ARGS...]     run CMD in the LAN namespace
#
# The LAN is found through $PANELSIM_STATE/net/lan.pid, written by setup.sh.
set -euo pipefail

die() { echo "lan.sh: $*" >&2; exit 2; }

[[ -n ${PANELSIM_STATE-} ]] || die "PANELSIM_STATE is not set (run inside the simulator)"
lan_pid=$(<"$PANELSIM_STATE/net/lan.pid") || die "no LAN in $PANELSIM_STATE"
netns=/proc/$lan_pid/ns/net
[[ -e $netns ]] || die "the LAN holder $lan_pid is gone"

(($# >= 2)) || die "usage: lan.sh add-host|del-host ADDR/PREFIX | exec CMD..."
case $1 in
  add-host) exec nsenter --net="$netns" -- ip address add "$2" dev br0 ;;
  del-host) exec nsenter --net="$netns" -- ip address del "$2" dev br0 ;;
  exec) shift; exec nsenter --net="$netns" -- "$@" ;;
  *) die "unknown verb $1" ;;
esac

#!/bin/sh
# Platform helpers of the network configuration library.
#
#   libnetconfig.sh udhcpc ethN   stop the DHCP client of ethN
#   libnetconfig.sh udhcpc eth    stop the DHCP clients of all Ethernet ports
#   libnetconfig.sh udhcpc br0    stop the DHCP client of the bridge
#   libnetconfig.sh ifplugd ethN  stop the link monitor of ethN
#
# A stopped client's pid file is gone when this returns: callers test the
# file right afterwards to decide whether a client runs.
RUN=/var/run
STOP_WAIT_STEPS=150  # of 20 ms
SETTLE_STEPS=25      # of 20 ms

# stop_pidfile FILE NAME: ends the process named NAME whose pid FILE holds.
# A pid that belongs to another program (a stale file) is left alone.
stop_pidfile() {
  [ -e "$1" ] || return 0
  # A client going to the background writes its first pid, forks, and then
  # rewrites the file with the pid that stays: give it a moment for that
  # before taking the file as stale.
  steps=0
  while pid=$(cat "$1" 2>/dev/null) && ! named "$pid" "$2" && [ "$steps" -lt "$SETTLE_STEPS" ]; do
    sleep 0.02
    steps=$((steps + 1))
  done
  if named "$pid" "$2"; then
    kill -TERM "$pid" 2>/dev/null
    steps=0
    # Until the process is gone, not just its file: a monitor still ending
    # would remove the pid file of the one started next.
    while running "$pid" && [ "$steps" -lt "$STOP_WAIT_STEPS" ]; do
      sleep 0.02
      steps=$((steps + 1))
    done
    running "$pid" && kill -KILL "$pid" 2>/dev/null
  fi
  rm -f "$1"
}

# named PID NAME: PID is a number and the process NAME.
named() {
  case $1 in '' | *[!0-9]*) return 1 ;; esac
  [ "$(cat "/proc/$1/comm" 2>/dev/null)" = "$2" ]
}

# running PID: alive and not yet a zombie waiting for its parent.
running() {
  [ -r "/proc/$1/status" ] && ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null
}

stop_udhcpc() {
  case $1 in
    eth)
      for file in "$RUN"/udhcpc[0-9].pid; do stop_pidfile "$file" udhcpc; done ;;
    eth[0-9]) stop_pidfile "$RUN/udhcpc${1#eth}.pid" udhcpc ;;
    br0) stop_pidfile "$RUN/udhcpcbr0.pid" udhcpc ;;
    *) return 2 ;;
  esac
}

stop_ifplugd() {
  case $1 in
    eth[0-9]) stop_pidfile "$RUN/ifplugd.$1.pid" ifplugd ;;
    *) return 2 ;;
  esac
}

usage() {
  echo "usage: libnetconfig.sh udhcpc ethN|eth|br0 | ifplugd ethN" >&2
  exit 2
}

[ $# -eq 2 ] || usage
case $1 in
  udhcpc) stop_udhcpc "$2" || usage ;;
  ifplugd) stop_ifplugd "$2" || usage ;;
  *) usage ;;
esac
exit 0

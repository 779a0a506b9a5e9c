#!/usr/bin/env bash
# Power cuts and failing SRAM requests while an update request is stored and
# switched. After every cut the next start must take a defined path: the
# fallback launcher with the complete install source (flag and record valid),
# or the panel runtime (flag 0) - never a crash, never a cut source.
#   panelsim --state DIR -- power_cut.sh SWITCH_CLIENT VEVAVOVAVEV
set -u
CLIENT=$(realpath "$1")
VV=$(realpath "$2")
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../lib/check.sh"
. "$HERE/steps.sh"

TEXT=$'IPAddress=192.168.1.50\r\nSubnetMask=255.255.255.0\r\nDefaultGateway=192.168.1.1\r\n'
SOURCE=/misc/usb/pkg/update-2.1
CUT_POINTS=0
FAIL_POINTS=0
MAX_REQUESTS=40

inject() { echo "$1" > "$PANELSIM_STATE/faults"; }
# Runs a step that a cut may kill, without the shell's "Killed" notice.
cuttable() { ("$@") 2>/dev/null; }
fault_hit() { grep -q "^fault: $1" "$PANELSIM_STATE/log"; }

# The next start after whatever the interrupted client left behind.
check_next_start() {
  local flag
  flag=$(sram flag)
  power_cycle
  next_start
  case $flag in
    0)
      expect_eq "runtime path" 0 "$STATUS"
      expect_eq "runtime started" "/mnt/system/bin|0" "$(started runtime)"
      expect_eq "fallback not started" "" "$(cat "$OUT/fallback" 2>/dev/null)"
      ;;
    1 | 2)
      expect_eq "fallback path" $((flag + 2)) "$STATUS"
      expect_true "record sound" sram area-ok
      if [ "$flag" = 2 ]; then want="$FALLBACK_DIR|2|1|$SOURCE"; else want="$FALLBACK_DIR|1|1"; fi
      expect_eq "fallback started with the whole source" "$want" "$(started fallback)"
      expect_eq "eth0 restored" "192.168.1.50/24" "$(ipv4_of eth0)"
      expect_true "request used up" sram zero-from 992
      ;;
    3)
      expect_eq "unconfirmed runtime tried again" 5 "$STATUS"
      expect_eq "runtime started" "/mnt/system/bin|0" "$(started runtime)"
      ;;
    *) fail "flag $flag" ;;
  esac
}

# A cut after each SRAM write of the switch, for a network and a USB request.
for mode in 0 2; do
  n=1
  while :; do
    case_begin "switch of mode $mode, cut after write $n"
    new_panel
    expect_true "request stored" client store "$mode" "${SOURCE#/misc/usb}" "$TEXT"
    inject "cut sram $n"
    cuttable client switch > /dev/null
    status=$?
    if ! fault_hit "cut sram after write $n\$"; then
      expect_eq "switch completes without a cut" 0 "$status"
      break
    fi
    CUT_POINTS=$((CUT_POINTS + 1))
    expect_eq "killed by the cut" 137 "$status"
    flag=$(sram flag)
    echo "mode $mode, cut after write $n: flag $flag"
    expect_true "flag is nothing or the request's" test "$flag" = 0 -o "$flag" = $((mode == 0 ? 1 : 2))
    check_next_start
    n=$((n + 1))
    [ $n -le $MAX_REQUESTS ] || { fail "the switch never ran to its end"; break; }
  done
done

# A cut after each write of the client storing its request (header last): the
# switch then either finds the whole request or none.
n=1
while :; do
  case_begin "store, cut after write $n"
  new_panel
  inject "cut sram $n"
  cuttable client store 2 "${SOURCE#/misc/usb}" "$TEXT"
  status=$?
  if ! fault_hit "cut sram after write $n\$"; then
    expect_eq "store completes without a cut" 0 "$status"
    break
  fi
  CUT_POINTS=$((CUT_POINTS + 1))
  rm -f "$PANELSIM_STATE/faults"
  result=$(client switch)
  case $result in
    "2 2 /pkg/update-2.1") expect_eq "whole request switched" 2 "$(sram flag)" ;;
    "-1 "*) expect_eq "nothing switched" 0 "$(sram flag)" ;;
    *) fail "switch result [$result]" ;;
  esac
  check_next_start
  n=$((n + 1))
  [ $n -le $MAX_REQUESTS ] || { fail "the store never ran to its end"; break; }
done

# Each SRAM request of the switch failing in turn (the boot state before is
# flag 3): success is only reported with the boot state written, and a
# failure leaves the old flag or 0, never a half-written one.
n=1
while :; do
  case_begin "switch, request $n fails"
  new_panel
  sram set 3
  expect_true "request stored" client store 2 "${SOURCE#/misc/usb}" "$TEXT"
  inject "fail sram $n"
  result=$(client switch)
  if ! fault_hit "fail sram request $n\$"; then
    expect_eq "switch completes" "2 2 /pkg/update-2.1" "$result"
    break
  fi
  FAIL_POINTS=$((FAIL_POINTS + 1))
  flag=$(sram flag)
  echo "request $n failing: switch [$result], flag $flag"
  case $result in
    "2 2 /pkg/update-2.1") expect_eq "success means flag 2" 2 "$flag" ;;
    "-1 "*) expect_true "failure keeps flag 3 or leaves 0" test "$flag" = 3 -o "$flag" = 0 ;;
    *) fail "switch result [$result]" ;;
  esac
  check_next_start
  n=$((n + 1))
  [ $n -le $MAX_REQUESTS ] || { fail "the switch never ran to its end"; break; }
done

echo "cut points tried: $CUT_POINTS, failing requests tried: $FAIL_POINTS"
summary

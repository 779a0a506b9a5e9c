# Steps shared by the update scripts: a fresh panel, a client's request, a
# power cycle and the next start. Source it after tests/lib/check.sh with
# CLIENT and VV set (switch_client and vevavovavev).
sram() { python3 "$HERE/../lib/sramtool.py" /dev/sram "$@"; }

FALLBACK_DIR=/mnt/system/fallback
RUNTIME=/mnt/system/bin/PanelRuntimeStarter
OUT=/tmp/started

# Stub programs record where and how they were started: "DIR|ARGC|ARG...".
install_stub() {
  mkdir -p "$(dirname "$1")"
  printf '#!/bin/sh\n{ printf "%%s|%%s" "$PWD" "$#"; for a in "$@"; do printf "|%%s" "$a"; done; echo; } > %s/%s\n' \
    "$OUT" "$2" > "$1"
  chmod +x "$1"
}

client() { $PANELSIM_EXEC "$CLIENT" "$@"; }

# Power off and on again: the SRAM stays, everything in RAM is gone.
power_cycle() {
  local n f
  for f in /var/run/udhcpc*.pid; do [ -e "$f" ] && kill "$(cat "$f")" 2>/dev/null; done
  rm -f /var/run/udhcpc*.pid /var/run/resolv.conf "$PANELSIM_STATE/faults"
  rm -rf /var/lock/eth*-status* "$PANELSIM_STATE/ethtool" "$OUT"
  mkdir -p "$OUT"
  for n in 0 1 2; do ip addr flush dev "eth$n"; done
  ip route flush table main 2>/dev/null
  : > "$PANELSIM_STATE/log"
}

new_panel() {
  power_cycle
  head -c "$(stat -c %s /dev/sram)" /dev/zero | dd of=/dev/sram conv=notrunc status=none
  install_stub "$FALLBACK_DIR/setup" fallback
  install_stub "$RUNTIME" runtime
}

next_start() {
  (cd / && $PANELSIM_EXEC "$VV" "$FALLBACK_DIR/setup" >/dev/null 2>&1)
  STATUS=$?
}

# What a program started in the background recorded (waits for it a moment).
started() {
  local i
  for i in $(seq 50); do [ -s "$OUT/$1" ] && break; sleep 0.1; done
  cat "$OUT/$1" 2>/dev/null
}

ipv4_of() { ip -4 -o addr show dev "$1" | awk '{print $4}'; }
commands() { log_lines system; }

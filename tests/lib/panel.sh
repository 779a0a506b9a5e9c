# Panel helpers for the end-to-end scripts, run inside the simulator. Source
# it after check.sh; HERE is the sourcing script's directory.
sram() { python3 "$HERE/../lib/sramtool.py" /dev/sram "$@"; }

FALLBACK_DIR=/mnt/system/fallback
RUNTIME=/mnt/system/bin/PanelRuntimeStarter
OUT=/tmp/started

# What the boot launcher loads first, and what prepares USB storage.
START_MODULES="modprobe ehci-hcd
modprobe ehci-omap
modprobe ohci-hcd
modprobe evdev
modprobe spi_sram
modprobe tessel_reset"
USB_DRIVERS="modprobe ehci-hcd
modprobe ehci-omap
modprobe ohci-hcd
modprobe usb-storage
/etc/init.d/autofs start
test -d /misc/usb"

# Stub programs record where and how they were started: "DIR|ARGC|ARG...".
install_stub() {
  mkdir -p "$(dirname "$1")"
  printf '#!/bin/sh\n{ printf "%%s|%%s" "$PWD" "$#"; for a in "$@"; do printf "|%%s" "$a"; done; echo; } > %s/%s\n' \
    "$OUT" "$2" > "$1"
  chmod +x "$1"
}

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

erase_sram() { head -c "$(stat -c %s /dev/sram)" /dev/zero | dd of=/dev/sram conv=notrunc status=none; }

# What a program started in the background recorded (waits for it a moment).
started() {
  local i
  for i in $(seq 50); do [ -s "$OUT/$1" ] && break; sleep 0.1; done
  cat "$OUT/$1" 2>/dev/null
}

ipv4_of() { ip -4 -o addr show dev "$1" | awk '{print $4}'; }
commands() { log_lines system; }

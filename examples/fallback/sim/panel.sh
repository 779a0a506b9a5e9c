# One simulated panel taken through the update cycle, driven from outside:
# every panel_* call is one power-up of the panel (one panelsim run on the
# same state directory), so SRAM, card and files carry over as they would.
# Source it with BUILD (a build tree) and STATE (the panel's state directory)
# set; PANEL_OPTIONS (an array) adds panelsim options to every start, e.g.
# the LAN and its HTTP server.
EXAMPLE_SIM=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
BUILD=$(cd "$BUILD" && pwd)
PANELSIM=$BUILD/panelsim
SRAMTOOL=$(cd "$EXAMPLE_SIM/../../../tests/lib" && pwd)/sramtool.py
[[ -v PANEL_OPTIONS ]] || PANEL_OPTIONS=()

# Card layout in 512-byte sectors, and the network text of an updater's request.
readonly KERNEL_SECTOR=30740 ROOTFS_SECTOR=63508
readonly LAN_TEXT=$'[Ethernet1]\r\nIPAddress=192.168.1.50\r\nSubnetMask=255.255.255.0\r\nDefaultGateway=192.168.1.1\r\n'

panel_run() { "$PANELSIM" --state "$STATE" "${PANEL_OPTIONS[@]}" -- "$@"; }

# write_wrapper FILE PROGRAM NAME [BEFORE [ON_SUCCESS]]: FILE runs PROGRAM as
# the panel would (through PANELSIM_EXEC, so an armhf build starts on any
# kernel), its output in /tmp/NAME.out and its exit status in
# /tmp/NAME.status; BEFORE and ON_SUCCESS are shell lines run around it.
write_wrapper() {
  mkdir -p "$(dirname "$1")"
  cat >"$1" <<EOF
#!/bin/sh
${4:-}
\$PANELSIM_EXEC '$2' "\$@" > /tmp/$3.out 2>&1
status=\$?
[ \$status -eq 0 ] && { ${5:-:}; }
echo \$status > /tmp/$3.status
EOF
  chmod +x "$1"
}

# The programs of the panel: the fallback launcher with its settings, the
# runtime starter, and the validator on PATH. The fallback launcher first
# gets /tmp/fallback.faults: faults meant for it alone, since each process
# reads the fault lines at its first request. A runtime that started
# confirms its start, as a real one does once it runs: flag 0.
install_programs() {
  write_wrapper "$STATE/mnt/system/fallback/fallback" "$BUILD/examples/fallback/fallback" fallback \
    '[ -f /tmp/fallback.faults ] && cat /tmp/fallback.faults >> "$PANELSIM_STATE/faults"'
  cp "$EXAMPLE_SIM/../fallback.conf" "$STATE/mnt/system/fallback/fallback.conf"
  write_wrapper "$STATE/mnt/system/bin/PanelRuntimeStarter" "$EXAMPLE_SIM/PanelRuntimeStarter" runtime \
    '' "python3 '$SRAMTOOL' /dev/sram set 0"
  mkdir -p "$STATE/rootfs/usr/bin"
  printf '#!/bin/sh\nexec $PANELSIM_EXEC %s "$@"\n' "'$BUILD/kvt-installer/kvt-installer'" \
    >"$STATE/rootfs/usr/bin/kvt-installer"
  chmod +x "$STATE/rootfs/usr/bin/kvt-installer"
}

# panel_new PACKAGE_DIR: a new panel whose card the factory filled with the
# package (partition table, images, flag 0).
panel_new() {
  rm -rf "$STATE"
  panel_run true || return
  install_programs
  panel_run sh -c 'cd /mnt/system/fallback && $PANELSIM_EXEC '"'$BUILD/examples/fallback/fallback'"' factory "$1"' \
    sh "$1"
}

# panel_request MODE PATH: an updater on the panel stores a request (mode 0
# network, 2 USB stick) and calls the switch. Prints the switch's result.
panel_request() {
  panel_run sh -c '$PANELSIM_EXEC "$1" store "$2" "$3" "$4" && $PANELSIM_EXEC "$1" switch' sh \
    "$BUILD/tests/updates/switch_client" "$1" "$2" "$LAN_TEXT"
}

# panel_start [FAULT_LINE...]: the panel powers up; the boot launcher runs and
# starts the runtime or the fallback launcher, which is waited for. The fault
# lines reach the fallback launcher only. Prints the launcher's exit status
# and what the started program printed, then "NAME ended: status N".
panel_start() {
  rm -f "$STATE/faults"
  : >"$STATE/log"
  panel_run sh -c '
    [ $# -gt 1 ] && shift && printf "%s\n" "$@" > /tmp/fallback.faults
    $PANELSIM_EXEC "'"$BUILD/vevavovavev/vevavovavev"'" /mnt/system/fallback/fallback
    echo "boot launcher: exit status $?"
    for i in $(seq 3000); do
      for name in fallback runtime; do
        [ -f /tmp/$name.status ] || continue
        cat /tmp/$name.out
        echo "$name ended: status $(cat /tmp/$name.status)"
        exit 0
      done
      sleep 0.1
    done
    echo "nothing ended within 300 s"' sh - "$@"
}

# The broken flag as the boot check reads it.
panel_flag() { python3 "$SRAMTOOL" "$STATE/dev/sram" flag; }

# What is on the card, a line each: partition table, kernel header, root file
# system check and version.
card_report() {
  panel_run bash -c '
    card=/dev/mmcblk0 fs="/dev/mmcblk0?offset=$(('"$ROOTFS_SECTOR"' * 512))"
    echo "partition table: $(sfdisk --dump $card 2>/dev/null | sed -n "s/^label: //p"), $(sfdisk --dump $card 2>/dev/null | grep -c "start=") partitions"
    echo "kernel header: $(dd if=$card bs=512 skip='"$KERNEL_SECTOR"' count=1 status=none | tr -d "\000" | head -n 2 | paste -sd " " -)"
    e2fsck -fn "$fs" >/dev/null 2>&1 && echo "root file system: clean" || echo "root file system: not clean"
    echo "version file: $(debugfs -R "cat /etc/version" "$fs" 2>/dev/null)"'
}

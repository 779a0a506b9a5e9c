#!/usr/bin/env bash
# The whole update cycle of the fallback example on one simulated panel, each
# start a power-up of the same panel:
#   update_cycle.sh usb|network|broken|power_cut BUILD WORK
# usb, network  a panel running version 1 is asked for version 2 (from the USB
#               stick, from the LAN's HTTP server) and ends up running it
# broken        each broken package is refused with its reason; the card is
#               not written
# power_cut     cuts at a spread of points of the update, and a card write
#               that fails: the next start runs the fallback launcher again,
#               never the half-written system, and its second attempt
#               completes
set -u
KIND=$1
BUILD=$(cd "$2" && pwd)
WORK=$(realpath -m "$3")
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../lib/check.sh"
STATE=$WORK/panel
. "$HERE/../../examples/fallback/sim/panel.sh"

rm -rf "$WORK"
mkdir -p "$WORK"
PKG=$WORK/pkg
CARD=$STATE/dev/mmcblk0

# Packages are built inside a sandbox too, as every tool run of the tests.
make_package() {
  "$PANELSIM" --state "$WORK/builder" -- "$EXAMPLE_SIM/make-package.sh" "$1" "$PKG" "${@:2}" >/dev/null
}

# A v1 panel that has started once; snapshot NAME keeps it for later cases.
snapshot() { rm -rf "$WORK/$1" && cp -a --sparse=always "$STATE" "$WORK/$1"; }
restore() { rm -rf "$STATE" && cp -a --sparse=always "$WORK/$1" "$STATE"; }

# The launcher's exit status, the line that starts with PREFIX, and how the
# started program ended, from panel_start's output.
status_of() { sed -n 's/^boot launcher: exit status //p' <<<"$1"; }
line_of() { grep -m1 "^$2" <<<"$1"; }
ended_of() { grep -m1 ' ended: status ' <<<"$1"; }

# Sectors the last start wrote to the card, and the last write.
card_sectors_written() {
  sed -n 's/^write: mmcblk0 off=\([0-9]*\) len=\([0-9]*\)$/\1 \2/p' "$STATE/log" |
    awk '{ s += int(($1 + $2 + 511) / 512) - int($1 / 512) } END { print s + 0 }'
}
last_card_write() { grep '^write: mmcblk0 ' "$STATE/log" | tail -n 1; }

# The next start is an ordinary one, into version 2 read from the card.
expect_v2_starts() {
  local out
  out=$(panel_start)
  expect_eq "ordinary start" 0 "$(status_of "$out")"
  expect_eq "runtime" "runtime: version 2 started (kernel 2, root file system 2): panel runtime 2" \
    "$(line_of "$out" runtime:)"
  expect_eq "card holds version 2" "partition table: dos, 3 partitions
kernel header: PANEL-IMAGE kernel version 2
root file system: clean
version file: 2" "$(card_report)"
}

# The lit pixels of the screen: "LEFT TOP RIGHT BOTTOM" (800 x 480, 32 bpp).
screen_box() {
  python3 - "$STATE/dev/fb0" <<'EOF'
import sys
data = open(sys.argv[1], "rb").read()
w, h = 800, 480
rows = [y for y in range(h) if any(data[y * w * 4:(y + 1) * w * 4])]
if not rows:
    print("dark")
    sys.exit()
cols = [x for x in range(w) if any(data[(y * w + x) * 4:(y * w + x) * 4 + 3] != b"\0\0\0" for y in rows)]
print(cols[0], rows[0], cols[-1], rows[-1])
EOF
}

# One line of scale-1 text (16 rows) standing on the middle row, centred,
# and whole on the screen.
expect_screen_line() {
  local box left top right bottom
  box=$(screen_box)
  [[ $box == dark ]] && box="0 0 0 0"
  read -r left top right bottom <<<"$box"
  expect_true "reason on one line of the screen [$box]" \
    test "$box" != dark -a $((bottom - top)) -lt 16 -a "$bottom" -le 240 -a "$top" -ge 224
  expect_true "reason centred and whole [$box]" \
    test "$left" -gt 0 -a "$right" -lt 799 -a $((left + right - 799)) -ge -8 -a $((left + right - 799)) -le 8
}

# A v1 panel with v2 on its USB stick and the update requested.
usb_request() {
  mkdir -p "$STATE/misc/usb"
  cp -r "$PKG/$1" "$STATE/misc/usb/"
  expect_eq "switch for $1" "2 2 /$1" "$(panel_request 2 "/$1")"
  expect_eq "flag after the switch" 2 "$(panel_flag)"
}

new_v1_panel() {
  case_begin "a panel running version 1"
  make_package 1 && make_package 2
  expect_eq "factory install" "fallback: factory install of $PKG/v1 done" \
    "$(panel_new "$PKG/v1" | tail -n 1)"
  local out
  out=$(panel_start)
  expect_eq "runtime" "runtime: version 1 started (kernel 1, root file system 1): panel runtime 1" \
    "$(line_of "$out" runtime:)"
  expect_eq "start confirmed" 0 "$(panel_flag)"
}

# The start that installs: the fallback launcher (launcher status STATUS)
# writes every sector of the package once, the kernel's first last, then
# resets the panel; the start after it runs version 2.
expect_update_installs() {
  local out
  out=$(panel_start)
  expect_eq "launcher starts the fallback launcher" "$1" "$(status_of "$out")"
  expect_eq "installed" "fallback: update installed, restarting" "$(line_of "$out" "fallback: update")"
  expect_eq "panel reset" "fallback ended: status 99" "$(ended_of "$out")"
  expect_eq "sectors written" "$TOTAL_SECTORS" "$(card_sectors_written)"
  expect_eq "kernel's first sector last" "write: mmcblk0 off=$((KERNEL_SECTOR * 512)) len=512" \
    "$(last_card_write)"
  expect_eq "flag reset" 0 "$(panel_flag)"
  expect_true "progress drawn" test "$(screen_box)" != dark
  expect_v2_starts
}

sectors_of() { echo $((($(stat -c %s "$PKG/v2/$1") + 511) / 512)); }
BOOT_SECTORS= ROOTFS_SECTORS= TOTAL_SECTORS=
count_sectors() {
  BOOT_SECTORS=$((2 * $(sectors_of bootloader.img)))  # two copies
  ROOTFS_SECTORS=$(sectors_of rootfs.ext4)
  # The kernel's first sector twice: blanked first, the real one last.
  TOTAL_SECTORS=$((BOOT_SECTORS + ROOTFS_SECTORS + $(sectors_of kernel.img) + 1))
}

case_usb() {
  new_v1_panel
  count_sectors
  case_begin "update from the USB stick"
  usb_request v2
  expect_update_installs 4
}

# The LAN: 192.168.1.1 serves the packages; the request gives eth0 an address
# there, which the boot launcher restores before the fallback launcher runs.
case_network() {
  PANEL_OPTIONS=(--lan-host 192.168.1.1/24 --http-server "$PKG")
  new_v1_panel
  count_sectors
  case_begin "update over the network"
  expect_eq "switch" "1 0 " "$(panel_request 0 "")"
  expect_eq "flag" 1 "$(panel_flag)"
  cp --sparse=always "$CARD" "$WORK/card.v1"
  local fault out
  for fault in "fail http 1" "cut http 1"; do
    case_begin "fetch fails: $fault"
    out=$(panel_start "$fault")
    expect_eq "launcher starts the fallback launcher" 3 "$(status_of "$out")"
    expect_eq "reason" "fallback: Update failed: package not fetched, retried at the next start" \
      "$(line_of "$out" "fallback: Update")"
    expect_eq "ended" "fallback ended: status 1" "$(ended_of "$out")"
    expect_true "server answered as told" grep -q "^http: GET /v2.cpio \(503\|200 .* cut after\)" "$STATE/log"
    expect_eq "no card write" 0 "$(grep -c '^write: mmcblk0' "$STATE/log")"
    expect_true "card unchanged" cmp -s "$CARD" "$WORK/card.v1"
    expect_eq "flag stays for the next start" 1 "$(panel_flag)"
  done
  case_begin "an archive with a path in it is not unpacked"
  mkdir -p "$WORK/hostile/in" && echo x >"$WORK/hostile/escape"
  "$PANELSIM" --state "$WORK/builder" -- sh -c 'cd "$1/in" && echo ../escape | cpio -o -H newc >"$2"' \
    sh "$WORK/hostile" "$PKG/hostile.cpio" 2>/dev/null
  local conf=$STATE/mnt/system/fallback/fallback.conf
  sed -i 's|^package_url=.*|package_url=http://192.168.1.1/hostile.cpio|' "$conf"
  out=$(panel_start)
  expect_eq "reason" "fallback: Update refused: package archive not readable" \
    "$(line_of "$out" "fallback: Update")"
  expect_eq "no card write" 0 "$(grep -c '^write: mmcblk0' "$STATE/log")"
  expect_eq "flag stays" 1 "$(panel_flag)"
  sed -i 's|^package_url=.*|package_url=http://192.168.1.1/v2.cpio|' "$conf"

  case_begin "update over the network, next start"
  expect_update_installs 3
}

case_broken() {
  new_v1_panel
  snapshot v1
  local kind reason out
  for kind in model older tampered unlisted; do make_package 2 --broken "$kind"; done
  while IFS='|' read -r kind reason; do
    case_begin "refused: $kind"
    restore v1
    if [[ $kind == missing ]]; then
      expect_eq "switch" "2 2 /v2" "$(panel_request 2 /v2)"
    else
      usb_request "v2-$kind"
    fi
    out=$(panel_start)
    expect_eq "launcher starts the fallback launcher" 4 "$(status_of "$out")"
    expect_eq "reason" "fallback: $reason" "$(line_of "$out" "fallback: Update")"
    expect_eq "ended" "fallback ended: status 1" "$(ended_of "$out")"
    expect_eq "no card write" 0 "$(grep -c '^write: mmcblk0' "$STATE/log")"
    expect_true "card byte for byte unchanged" cmp -s "$CARD" "$WORK/v1/dev/mmcblk0"
    expect_eq "flag stays" 2 "$(panel_flag)"
    expect_screen_line
  done <<'EOF'
model|Update refused: package not for this panel (model or build)
older|Update refused: package not for this panel (model or build)
tampered|Update refused: package damaged or incomplete
unlisted|Update refused: package damaged or incomplete
missing|Update refused: no package found
EOF
  case_begin "a refused package is tried again at the next start"
  out=$(panel_start)
  expect_eq "fallback launcher again" 4 "$(status_of "$out")"
  expect_eq "same reason" "fallback: Update refused: no package found" "$(line_of "$out" "fallback: Update")"
}

# Each row: where the power goes, the fault line, and what the next start
# runs (and whether the card as the cut left it would start at all). Card cuts leave the flag pending: the fallback launcher writes
# everything again. A cut inside the flag reset leaves flag 0 (the record is
# cleared first), and the card is already complete.
case_power_cut() {
  new_v1_panel
  count_sectors
  usb_request v2
  snapshot requested
  local name fault next out
  while IFS='|' read -r name fault next; do
    case_begin "power cut: $name ($fault)"
    restore requested
    out=$(panel_start "$fault")
    expect_eq "cut" "fallback ended: status 137" "$(ended_of "$out")"
    expect_true "fault hit" grep -q "^fault: cut" "$STATE/log"
    if [[ $next == fallback* ]]; then
      expect_eq "flag still pending" 2 "$(panel_flag)"
      if [[ $next == *"card not bootable" ]]; then
        expect_eq "half-written card never starts" "runtime: refused: kernel header not valid" \
          "$(panel_run "$EXAMPLE_SIM/PanelRuntimeStarter")"
      fi
      expect_update_installs 4
    else
      expect_eq "flag" 0 "$(panel_flag)"
      expect_v2_starts
    fi
  done <<EOF
first sector|cut mmcblk0 1|fallback
boot loader written|cut mmcblk0 $BOOT_SECTORS|fallback
middle of the root file system|cut mmcblk0 $((BOOT_SECTORS + ROOTFS_SECTORS / 2))|fallback
kernel's first sector blanked|cut mmcblk0 $((BOOT_SECTORS + ROOTFS_SECTORS + 1))|fallback, card not bootable
kernel written but its first sector|cut mmcblk0 $((TOTAL_SECTORS - 1))|fallback, card not bootable
kernel's first sector written, flag not reset|cut mmcblk0 $TOTAL_SECTORS|fallback
flag reset: record cleared|cut sram 1|runtime
flag reset: flag 0 written|cut sram 2|runtime
EOF
  case_begin "a card write fails"
  restore requested
  out=$(panel_start "fail mmcblk0 3")
  expect_eq "said" "fallback: update failed while writing, retried at the next start" \
    "$(line_of "$out" "fallback: update")"
  expect_eq "ended" "fallback ended: status 1" "$(ended_of "$out")"
  expect_eq "flag still pending" 2 "$(panel_flag)"
  expect_update_installs 4
}

case "$KIND" in
  usb | network | broken | power_cut) "case_$KIND" ;;
  *)
    echo "usage: update_cycle.sh usb|network|broken|power_cut BUILD WORK" >&2
    exit 2
    ;;
esac
summary

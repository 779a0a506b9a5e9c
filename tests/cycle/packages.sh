#!/usr/bin/env bash
# The update packages of the fallback example and the runtime starter that
# proves a card, inside the simulator:
#   panelsim --state DIR -- packages.sh KVT_INSTALLER EXAMPLE_SIM_DIR
# Packages: the validator's verdict on each kind, the broken ones broken in
# one way only, the archive, reproducible builds. Runtime starter: a card
# assembled from the package starts, damaged cards are refused, nothing is
# written to the card.
set -u
KVT=$(realpath "$1")
SIM=$(cd "$2" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../lib/check.sh"

work=$PANELSIM_STATE/cycle
rm -rf "$work"
mkdir -p "$work"
pkgs=$work/pkg

# Card layout in 512-byte sectors.
BOOTLOADER_SECTORS="20 2068"
KERNEL_SECTOR=30740
ROOTFS_SECTOR=63508

make_package() { "$SIM/make-package.sh" "$@" 2>"$work/make.err"; }

# complement_byte FILE OFFSET: always changes the byte.
complement_byte() {
  local b
  b=$(od -An -tu1 -j "$2" -N1 "$1" | tr -d ' ')
  # shellcheck disable=SC2059 # the format is the octal escape of the byte
  printf "\\$(printf '%03o' $((255 - b)))" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}

fs_clean() { e2fsck -fn "$1" >/dev/null 2>&1; }

# differing_bytes A B: how many bytes of two equally long files differ.
differing_bytes() { cmp -l "$1" "$2" | wc -l; }

# --- building ----------------------------------------------------------------

case_begin "build v2"
expect_eq "printed path" "$pkgs/v2" "$(make_package 2 "$pkgs")"
expect_eq "errors" "" "$(cat "$work/make.err")"
expect_eq "files" "bootloader.img kernel.img rootfs.ext4 sw-description sw-description.sig" \
  "$(cd "$pkgs/v2" && echo *)"
for kind in model older tampered unlisted; do
  case_begin "build broken: $kind"
  expect_eq "printed path" "$pkgs/v2-$kind" "$(make_package 2 "$pkgs" --broken "$kind")"
  expect_eq "errors" "" "$(cat "$work/make.err")"
done

case_begin "usage errors"
for args in "" "2" "x $pkgs" "2 $pkgs --broken nosuch" "2 $pkgs --rootfs-size"; do
  # shellcheck disable=SC2086 # split on purpose
  expect_false "refused: make-package.sh $args" make_package $args
done

# --- contents ----------------------------------------------------------------

case_begin "v2 contents"
v2=$pkgs/v2
expect_eq "build" '"build": "2.0.0",' "$(grep -o '"build": "[^"]*",' "$v2/sw-description")"
expect_eq "models" '"models": ["QRVXP3100TM","QRVXP3300TM"],' "$(grep -o '"models": .*' "$v2/sw-description")"
expect_eq "rootfs size" 8388608 "$(stat -c %s "$v2/rootfs.ext4")"
expect_true "rootfs clean" fs_clean "$v2/rootfs.ext4"
expect_eq "version file" "2" "$(debugfs -R 'cat /etc/version' "$v2/rootfs.ext4" 2>/dev/null)"
expect_eq "runtime" "panel runtime 2" "$(debugfs -R 'cat /usr/bin/panel-runtime' "$v2/rootfs.ext4" 2>/dev/null | sh)"
for f in "$v2"/*.img "$v2"/*.ext4; do
  expect_eq "${f##*/} listed with its digest" 1 \
    "$(grep -cF "{\"file\": \"${f##*/}\", \"sha256\": \"$(sha256sum "$f" | cut -d' ' -f1)\"}" "$v2/sw-description")"
done
expect_true "signature stand-in: one digest line" grep -qxE '[0-9a-f]{64}' "$v2/sw-description.sig"
expect_false "signature follows the description" cmp -s "$v2/sw-description.sig" "$pkgs/v2-model/sw-description.sig"
# NAME PAYLOAD_BYTES: header lines, zero padding, payload digest.
while read -r name bytes; do
  img=$v2/$name.img
  header=$(head -c 512 "$img" | tr -d '\000')
  digest=$(tail -c +513 "$img" | sha256sum | cut -d' ' -f1)
  expect_eq "$name header" "PANEL-IMAGE $name"$'\n'"version 2"$'\n'"length $bytes"$'\n'"sha256 $digest" "$header"
  expect_eq "$name size" $((512 + bytes)) "$(stat -c %s "$img")"
  expect_eq "$name header padding" $((512 - ${#header} - 1)) "$(head -c 512 "$img" | tr -cd '\000' | wc -c)"
done <<'EOF'
kernel 1048576
bootloader 262144
EOF

case_begin "--rootfs-size"
make_package 2 "$work/sized" --rootfs-size 12M >/dev/null
expect_eq "rootfs size" 12582912 "$(stat -c %s "$work/sized/v2/rootfs.ext4")"
expect_true "rootfs clean" fs_clean "$work/sized/v2/rootfs.ext4"
expect_eq "version file" "2" "$(debugfs -R 'cat /etc/version' "$work/sized/v2/rootfs.ext4" 2>/dev/null)"

# Each broken package differs from v2 in its one fault only. KIND, then what
# differs: the description line, or the byte count of rootfs.ext4, or the
# extra file.
case_begin "broken packages are broken once"
expect_eq "model: description" '>   "models": ["QRVXP5200TM"],' \
  "$(diff "$v2/sw-description" "$pkgs/v2-model/sw-description" | grep '^>')"
expect_eq "older: description" '>   "build": "0.9.0",' \
  "$(diff "$v2/sw-description" "$pkgs/v2-older/sw-description" | grep '^>')"
expect_true "tampered: description as v2" cmp -s "$v2/sw-description" "$pkgs/v2-tampered/sw-description"
expect_eq "tampered: bytes of rootfs.ext4 changed" 1 "$(differing_bytes "$v2/rootfs.ext4" "$pkgs/v2-tampered/rootfs.ext4")"
expect_true "unlisted: description as v2" cmp -s "$v2/sw-description" "$pkgs/v2-unlisted/sw-description"
expect_eq "unlisted: extra file" "Only in $pkgs/v2-unlisted: notes.txt" "$(diff -r "$v2" "$pkgs/v2-unlisted")"

# --- the validator, on each package directory and on its unpacked archive ------

unpacked=$work/unpacked
# NAME STATUS ERROR: kvt-installer -t and its standard error.
while read -r name status error; do
  mkdir -p "$unpacked/$name"
  (cd "$unpacked/$name" && busybox cpio -idm <"$pkgs/$name.cpio" 2>/dev/null)
  case_begin "archive $name.cpio"
  expect_eq "unpacks to the package's files" "" "$(diff -r "$pkgs/$name" "$unpacked/$name" 2>&1)"
  expect_eq "time stamps kept" "$(cd "$pkgs/$name" && stat -c '%n %Y' -- *)" "$(cd "$unpacked/$name" && stat -c '%n %Y' -- *)"
  want_err=${error:+Validation error of sw-description: $error}
  for dir in "$pkgs/$name" "$unpacked/$name"; do
    case_begin "kvt-installer -t ${dir#"$work"/}"
    err=$(${PANELSIM_EXEC:-} "$KVT" -t "$dir" 2>&1 >/dev/null)
    expect_eq "exit status" "$status" "$?"
    expect_eq "standard error" "$want_err" "$err"
  done
done <<'EOF'
v2 0
v2-model 2 Input/output error
v2-older 2 Input/output error
v2-tampered 1 Input/output error
v2-unlisted 1 Input/output error
EOF

# --- reproducible --------------------------------------------------------------

case_begin "two builds are byte-identical"
# Let the clock's second turn, so that a time stamp that slipped through shows.
start=$(date +%s)
while [[ $(date +%s) == "$start" ]]; do sleep 0.05; done
make_package 2 "$work/again" >/dev/null
for f in "$v2"/* "$v2.cpio"; do
  expect_true "same ${f#"$pkgs"/}" cmp "$f" "$work/again/${f#"$pkgs"/}"
done

# --- the runtime starter on a card -----------------------------------------

card=$work/card
# make_card ROOTFS_BYTES: a 1 GiB card holding v2 (boot loader copies, kernel,
# and the first ROOTFS_BYTES of the root file system), time stamp set back so
# that any write shows.
make_card() {
  rm -f "$card"
  truncate -s 1G "$card"
  local s
  for s in $BOOTLOADER_SECTORS; do
    dd if="$v2/bootloader.img" of="$card" bs=512 seek="$s" conv=notrunc status=none
  done
  dd if="$v2/kernel.img" of="$card" bs=512 seek="$KERNEL_SECTOR" conv=notrunc status=none
  head -c "$1" "$v2/rootfs.ext4" | dd of="$card" bs=512 seek="$ROOTFS_SECTOR" conv=notrunc status=none
}
rootfs_bytes=$(stat -c %s "$v2/rootfs.ext4")
kernel_byte=$((KERNEL_SECTOR * 512))
empty_fs=$work/empty.ext4
truncate -s 8M "$empty_fs"
mke2fs -q -F -t ext4 "$empty_fs"

write_kernel_header() { # TEXT: zero-padded into the kernel's header sector
  { printf '%s\n' "$1"; head -c 512 /dev/zero; } | head -c 512 |
    dd of="$card" bs=512 seek="$KERNEL_SECTOR" conv=notrunc status=none
}

damage() { # CASE: changes the assembled card
  case $1 in
  good) ;;
  kernel-header-erased) head -c 512 /dev/zero | tr '\000' '\377' |
    dd of="$card" bs=512 seek="$KERNEL_SECTOR" conv=notrunc status=none ;;
  kernel-payload-byte) complement_byte "$card" $((kernel_byte + 512 + 524288)) ;;
  kernel-length-beyond-room) # one byte more than the kernel's room after its header
    write_kernel_header "$(head -c 512 "$v2/kernel.img" | tr -d '\000' | sed 's/^length .*/length 16776705/')" ;;
  rootfs-cut) make_card $((rootfs_bytes / 2)) ;;
  rootfs-without-version) dd if="$empty_fs" of="$card" bs=512 seek="$ROOTFS_SECTOR" conv=notrunc status=none ;;
  no-card) rm -f "$card" ;;
  esac
}

# CASE STATUS LINE
while IFS='|' read -r name status line; do
  case_begin "runtime starter: $name"
  make_card "$rootfs_bytes"
  damage "$name"
  [[ -e $card ]] && touch -d @1000 "$card"
  out=$(PANEL_CARD=$card "$SIM/PanelRuntimeStarter" 2>"$work/starter.err")
  expect_eq "exit status" "$status" "$?"
  expect_eq "output" "$line" "$out"
  expect_eq "standard error" "" "$(cat "$work/starter.err")"
  [[ -e $card ]] && expect_eq "card untouched" "1000 1073741824" "$(stat -c '%Y %s' "$card")"
done <<'EOF'
good|0|runtime: version 2 started (kernel 2, root file system 2): panel runtime 2
kernel-header-erased|1|runtime: refused: kernel header not valid
kernel-payload-byte|1|runtime: refused: kernel digest wrong
kernel-length-beyond-room|1|runtime: refused: kernel header not valid
rootfs-cut|1|runtime: refused: root file system not clean
rootfs-without-version|1|runtime: refused: no version
no-card|1|runtime: refused: card not readable
EOF

summary

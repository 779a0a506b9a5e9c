#!/usr/bin/env bash
# The update's long pole and the whole update cycle, on the simulated panel.
#
#   bench/update_bench.sh [BUILD_DIR] [ROUNDS]     default: build/host-release, 7
#
# Writer: a 64 MiB root file system image to the root file system region of
# the card node, the three in rotating order, warm page cache, medians:
#   launcher  card_bench: the fallback example's writes (1 MiB chunks through
#             Img_Write_RootFs, each write synchronous)
#   dd        dd bs=1M oflag=dsync of the same bytes to the same place
#   dd-cache  the same without dsync (into the page cache only), for reference
# Target: launcher / dd at most 1.10.
# Cycle: the steps of the USB update cycle (8 MiB root file system), timed one
# by one, three runs, the middle one printed.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
rootfs_sector=63508

now() { date +%s%N; }
median() { tr ' ' '\n' <<<"$1" | sed '/^$/d' | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

if [[ ${1:-} == --inside ]]; then
  bench=$2 image=$3 rounds=$4
  # dd_card OFLAGS: the image to the root file system region, 1 MiB a write.
  dd_card() {
    dd if="$image" of=/dev/mmcblk0 bs=1M seek=$((rootfs_sector * 512)) oflag="$1" conv=notrunc status=none
  }
  declare -A runs=()
  order=(launcher dd dd-cache)
  for ((i = 0; i < rounds; i++)); do
    # Each round starts with another of the three, and every run starts with
    # no dirty pages of the card left by the one before.
    for ((k = 0; k < 3; k++)); do
      how=${order[(i + k) % 3]}
      sync /dev/mmcblk0
      t0=$(now)
      case $how in
        launcher) "$bench" "$image" ;;
        dd) dd_card seek_bytes,dsync ;;
        dd-cache) dd_card seek_bytes ;;
      esac
      runs[$how]+="$((($(now) - t0) / 1000)) "
    done
  done
  l=$(median "${runs[launcher]}") d=$(median "${runs[dd]}") c=$(median "${runs[dd-cache]}")
  mib=$(($(stat -c %s "$image") >> 20))
  awk -v l="$l" -v d="$d" -v c="$c" -v mib="$mib" -v rounds="$rounds" 'BEGIN {
    printf "writer: %d MiB root file system image, 1 MiB chunks, %d rounds, medians\n", mib, rounds
    printf "  %-10s %8.1f ms  %6.0f MiB/s\n", "launcher", l / 1000, mib * 1e6 / l
    printf "  %-10s %8.1f ms  %6.0f MiB/s\n", "dd", d / 1000, mib * 1e6 / d
    printf "  %-10s %8.1f ms  %6.0f MiB/s\n", "dd-cache", c / 1000, mib * 1e6 / c
    printf "  launcher / dd        %.3f   (target at most 1.10)\n", l / d
    printf "  launcher / dd-cache  %.3f\n", l / c
  }'
  exit 0
fi

BUILD=$(cd "${1:-$root/build/host-release}" && pwd)
rounds=${2:-7}
data=$root/build/bench-data/update
for t in panelsim bench/card_bench examples/fallback/fallback vevavovavev/vevavovavev \
  kvt-installer/kvt-installer tests/updates/switch_client; do
  [[ -x $BUILD/$t ]] || { echo "build $t in $BUILD first (target bench-update)" >&2; exit 1; }
done
rm -rf "$data"
mkdir -p "$data"
sim=$root/examples/fallback/sim
package() { "$BUILD/panelsim" --state "$data/builder" -- "$sim/make-package.sh" "$@" >/dev/null; }
package 2 "$data/big" --rootfs-size 64M
"$BUILD/panelsim" --state "$data/writer" -- \
  bash "$here/update_bench.sh" --inside "$BUILD/bench/card_bench" "$data/big/v2/rootfs.ext4" "$rounds"

# The cycle, step by step, with the example's panel helpers.
package 1 "$data/pkg"
package 2 "$data/pkg"
STATE=$data/panel
. "$sim/panel.sh"
declare -a steps=("factory install of v1" "start into v1" "request and switch" \
  "start: fallback launcher installs v2" "start into v2")
declare -A took=()
# step N CMD...: runs CMD with its output in $out, and adds its time in ms to took[N].
step() {
  local n=$1 t
  shift
  t=$(now)
  out=$("$@")
  took[$n]+="$((($(now) - t) / 1000000)) "
}
for run in 1 2 3; do
  step 0 panel_new "$data/pkg/v1"
  step 1 panel_start
  mkdir -p "$STATE/misc/usb" && cp -r "$data/pkg/v2" "$STATE/misc/usb/"
  step 2 panel_request 2 /v2
  step 3 panel_start
  grep -q 'update installed' <<<"$out" || { echo "update failed: $out" >&2; exit 1; }
  step 4 panel_start
  grep -q 'version 2 started' <<<"$out" || { echo "v2 did not start: $out" >&2; exit 1; }
done
echo "cycle: $(stat -c %s "$data/pkg/v2.cpio") byte package, each step one panelsim run, middle of 3"
total=0
for i in "${!steps[@]}"; do
  m=$(median "${took[$i]}")
  total=$((total + m))
  printf '  %-38s %6d ms\n' "${steps[$i]}" "$m"
done
printf '  %-38s %6d ms\n' "whole cycle" "$total"

#!/usr/bin/env bash
# Installs everything the builds, the simulator and the tests need, on a fresh
# Debian 12 machine. Safe to run again: it only calls apt-get when something
# is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libgtest-dev
  g++-arm-linux-gnueabihf qemu-user
  libjson-c-dev libconfig-dev
  libjson-c-dev:armhf libconfig-dev:armhf
  libc6:armhf libstdc++6:armhf
  busybox e2fsprogs iproute2 net-tools util-linux fdisk binutils python3
  bridge-utils
  ifplugd psmisc chrony sntp
  clang-format
  clang libclang-rt-dev
)

if ! dpkg --print-foreign-architectures | grep -qx armhf; then
  dpkg --add-architecture armhf
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

# The daemons among the packages (chronyd, ifplugd) run only inside the
# simulator: their packages must not start them on this machine, whose clock
# and interfaces are the host's.
no_services=/usr/sbin/policy-rc.d
if ((${#missing[@]})) && [[ ! -e $no_services ]]; then
  printf '#!/bin/sh\nexit 101\n' >"$no_services"
  chmod +x "$no_services"
  trap 'rm -f "$no_services"' EXIT
fi

# One line on the terminal; apt-get's own output goes to a log in build/,
# shown only when the installation fails.
if ((${#missing[@]})); then
  log_dir=$(cd "$(dirname "$0")/.." && pwd)/build
  log=$log_dir/setup.log
  mkdir -p "$log_dir"
  echo "setup: installing missing packages (${#missing[@]}) with apt-get, log: ${log#"$PWD"/}"
  if ! { apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"; } \
    >"$log" 2>&1 </dev/null; then
    tail -n 30 "$log" >&2
    echo "setup: installation failed; full log: $log" >&2
    exit 1
  fi
fi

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
  busybox iproute2 net-tools util-linux fdisk binutils python3
  bridge-utils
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

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

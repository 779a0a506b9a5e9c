#!/usr/bin/env bash
# Installs a build of the tree into a scratch prefix, moves the installed
# tree elsewhere, and builds a tiny consumer against the moved tree twice:
# with find_package(libhwkit) (imported target libhwkit::hwkit) and with
# pkg-config. Both programs must run and print the library's CRC.
#
# usage: package.sh BUILD_DIR SOURCE_DIR host|armhf
set -uo pipefail

build=$1 source=$2 arch=$3
scratch=$build/tests/hwkit/package
consumer=$source/tests/hwkit/consumer
rm -rf "$scratch"
mkdir -p "$scratch"

passed=0 failed=0
ok() { echo "ok: $*"; passed=$((passed + 1)); }
bad() { echo "FAILED: $*"; failed=$((failed + 1)); }
finish() {
    echo "$passed passed, $failed failed"
    ((failed == 0))
    exit
}

if [[ $arch == armhf ]]; then
    toolchain=(-DCMAKE_TOOLCHAIN_FILE="$source/cmake/armhf.cmake")
    cc=arm-linux-gnueabihf-gcc
    run=(qemu-arm -L /)
else
    toolchain=()
    cc=cc
    run=()
fi

cmake --install "$build" --prefix "$scratch/staged/usr" >"$scratch/install.log" 2>&1 ||
    { bad "install into a scratch prefix (see $scratch/install.log)"; finish; }
mv "$scratch/staged" "$scratch/moved"
prefix=$scratch/moved/usr
lib=$(find "$prefix" -name libhwkit.so.1 | head -1)
pc=$(find "$prefix" -name libhwkit.pc | head -1)
config=$(find "$prefix" -name libhwkitConfig.cmake | head -1)
[[ -n $lib && -n $pc && -n $config ]] && ok "installed: ${lib#"$prefix"/}, ${pc#"$prefix"/}, ${config#"$prefix"/}" ||
    { bad "library, pkg-config file or CMake package missing from the install tree"; finish; }
if grep -rqs -e "$scratch/staged" -e "$build" "$pc" "$(dirname "$config")"; then
    bad "installed package files name the install or build path"
else
    ok "package files hold no absolute install or build path"
fi

# expect_crc NAME PROGRAM: the consumer runs against the moved library.
expect_crc() {
    local out
    out=$(LD_LIBRARY_PATH=$(dirname "$lib") "${run[@]}" "$2" 2>&1)
    [[ $out == 0x31c3 ]] && ok "$1 consumer runs: $out" || bad "$1 consumer printed '$out', want 0x31c3"
}

if cmake -S "$consumer" -B "$scratch/with-cmake" -G Ninja "${toolchain[@]}" \
    -Dlibhwkit_DIR="$(dirname "$config")" >"$scratch/cmake.log" 2>&1 &&
    cmake --build "$scratch/with-cmake" >>"$scratch/cmake.log" 2>&1; then
    ok "find_package(libhwkit) consumer built"
    expect_crc find_package "$scratch/with-cmake/consumer"
else
    bad "find_package(libhwkit) consumer did not build (see $scratch/cmake.log)"
fi

export PKG_CONFIG_PATH=$(dirname "$pc") PKG_CONFIG_LIBDIR=$(dirname "$pc")
pc_prefix=$(pkg-config --variable=prefix libhwkit)
[[ $(realpath "$pc_prefix") == "$(realpath "$prefix")" ]] &&
    ok "pkg-config prefix follows the moved tree" || bad "pkg-config prefix is '$pc_prefix', want $prefix"
# shellcheck disable=SC2046 # the flags are words
if $cc "$consumer/main.c" $(pkg-config --cflags --libs libhwkit) -o "$scratch/with-pkg-config" \
    >"$scratch/pkg-config.log" 2>&1; then
    ok "pkg-config consumer built"
    expect_crc pkg-config "$scratch/with-pkg-config"
else
    bad "pkg-config consumer did not build (see $scratch/pkg-config.log)"
fi
finish

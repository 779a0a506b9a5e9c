#!/usr/bin/env bash
# Installs what is missing, builds the host (debug with sanitizers, release)
# and armhf configurations, and runs every test; armhf tests run under
# qemu-arm. Everything that touches devices, shell tools or the network runs
# inside the panel simulator's sandbox.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

echo "=== format"
scripts/check-format.sh

presets=(${PRESETS:-host-debug host-release armhf})
failed=()
for preset in "${presets[@]}"; do
  echo "=== $preset: build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  echo "=== $preset: test"
  ctest --preset "$preset" -j "$(nproc)" --timeout 900 || failed+=("$preset")
done

if ((${#failed[@]})); then
  echo "tests failed in: ${failed[*]}"
  exit 1
fi
echo "all tests passed in: ${presets[*]}"

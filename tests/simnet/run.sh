#!/usr/bin/env bash
# ctest entry: runs one network test script in a fresh simulator sandbox.
#   run.sh PANELSIM STATE "PANELSIM-OPTIONS" SCRIPT [ARGS...]
# Exits 77 (skipped) while the build has no working simulator.
set -euo pipefail
panelsim=$1 state=$2 options=$3 script=$4
shift 4
sim_script=$(sed -n 's/^exec "\([^"]*\)".*/\1/p' "$panelsim" 2>/dev/null || true)
if [[ ! -x $panelsim || ! -x $sim_script ]]; then
  echo "simulator not available: $panelsim"
  exit 77
fi
rm -rf "$state"
# shellcheck disable=SC2086 # options are separate words by design
exec "$panelsim" --state "$state" $options -- bash "$script" "$@"

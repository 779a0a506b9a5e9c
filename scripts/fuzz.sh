#!/usr/bin/env bash
# Runs fuzzing harnesses under AddressSanitizer and UBSan (libFuzzer, clang;
# the "fuzz" preset), one after the other, one process each:
#
#   scripts/fuzz.sh TARGET SECONDS [libFuzzer options...]
#   scripts/fuzz.sh all SECONDS [libFuzzer options...]   every target in turn
#   scripts/fuzz.sh list                                  the target names
#
# The targets are the panel_fuzz_target lines of fuzz/CMakeLists.txt. A run
# starts from the seed corpus fuzz/corpus/TARGET (read, never written) and
# keeps what it learns in build/fuzz/run/TARGET/corpus; inputs that crash,
# leak or hang land in build/fuzz/run/TARGET/findings. fuzz/TARGET.dict, when
# present, is used as dictionary. The last line of the run's statistics is
# the number of executions.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

targets() { sed -nE 's/^panel_fuzz_target\(([a-z0-9_]+).*/\1/p' fuzz/CMakeLists.txt; }

usage() {
    echo "usage: scripts/fuzz.sh TARGET|all SECONDS [libFuzzer options...] | list" >&2
    exit 2
}

[[ ${1:-} == list ]] && { targets; exit 0; }
(($# >= 2)) || usage
target=$1 seconds=$2
shift 2
[[ $seconds =~ ^[0-9]+$ ]] || usage
if [[ $target == all ]]; then
    mapfile -t chosen < <(targets)
else
    targets | grep -qx "$target" || { echo "unknown target: $target (see scripts/fuzz.sh list)" >&2; exit 2; }
    chosen=("$target")
fi

scripts/setup.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "${chosen[@]/#/fuzz_}"

export LSAN_OPTIONS=suppressions=$root/fuzz/lsan.supp
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
status=0
for t in "${chosen[@]}"; do
    work=$root/build/fuzz/run/$t
    mkdir -p "$work/corpus" "$work/findings"
    dict=()
    [[ -f fuzz/$t.dict ]] && dict=(-dict="$root/fuzz/$t.dict")
    echo "=== fuzz $t: $seconds s"
    (cd "$work" && "$root/build/fuzz/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 \
        -print_final_stats=1 -artifact_prefix="$work/findings/" "${dict[@]}" "$@" \
        "$work/corpus" "$root/fuzz/corpus/$t") || status=1
done
exit $status

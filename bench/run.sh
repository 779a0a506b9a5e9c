#!/usr/bin/env bash
# Digest-check benchmark of kvt-installer -t, side by side with one busybox
# "sha256sum -c" over the same files, inside the panel simulator.
#
#   bench/run.sh [BUILD_DIR] [ROUNDS]     default: build/host-release, 5
#                                         (six times as many for the small package)
#
# Packages (generated once, under build/bench-data, reused afterwards):
#   big:   8 files of 128 MiB
#   small: 2,000 files of 4 KiB
# For each package and round, in alternating order, with a warm page cache:
#   kvt        kvt-installer -t DIR (as shipped: two sha256sum with two cores)
#   kvt-1cpu   the same pinned to one CPU (one sha256sum for the whole list)
#   busybox    sha256sum -cs LIST    (pinned like the run it is compared with)
# Prints the median times and the ratios kvt/busybox.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)

if [[ ${1:-} != --inside ]]; then
    build=$(cd "${1:-$root/build/host-release}" && pwd)
    rounds=${2:-5}
    data=$root/build/bench-data
    mkdir -p "$data"
    [[ -x $build/kvt-installer/kvt-installer ]] || { echo "build kvt-installer in $build first" >&2; exit 1; }
    exec "$build/panelsim" --state "$data/state" -- \
        bash "$here/run.sh" --inside "$build/kvt-installer/kvt-installer" "$data" "$rounds"
fi

kvt=$2 data=$3 rounds=$4

# --- packages -----------------------------------------------------------------

# make_package DIR COUNT BYTES: random payload files, their check list and
# the sw-description listing them.
make_package() {
    local dir=$1 count=$2 bytes=$3
    [[ -f $dir/.complete ]] && return
    echo "generating $count x $bytes bytes in $dir" >&2
    rm -rf "$dir"
    mkdir -p "$dir/pkg"
    if ((bytes >= 1048576)); then
        for ((i = 0; i < count; i++)); do
            head -c "$bytes" /dev/urandom >"$dir/pkg/part$i.img"
        done
    else
        head -c $((count * bytes)) /dev/urandom | (cd "$dir/pkg" && split -a 4 -d -b "$bytes" - f)
    fi
    (cd "$dir/pkg" && sha256sum -- *) | sed "s|  |  $dir/pkg/|" >"$dir/list"
    {
        printf '{"build":"1.2.0","models":["QRVXP3100TM"],"files":['
        sed 's|^\([0-9a-f]*\)  .*/\([^/]*\)$|{"file":"\2","sha256":"\1"}|' "$dir/list" | paste -sd, -
        printf ']}\n'
    } >"$dir/pkg/sw-description"
    touch "$dir/.complete"
}

make_package "$data/big" 8 $((128 * 1048576))
make_package "$data/small" 2000 4096
printf 'BUILD = "1.0.0";\n' >/usr/lib/build-release

now_ns() { date +%s%N; }

# time_ms CMD...: wall time of one run in milliseconds; the command must pass.
time_ms() {
    local t0 t1
    t0=$(now_ns)
    "$@" >/dev/null || { echo "failed: $*" >&2; exit 1; }
    t1=$(now_ns)
    echo $(((t1 - t0) / 1000000))
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

bench_package() {
    local name=$1 dir=$2 rounds=$3
    local -a kvt2 kvt1 bb2 bb1
    # warm the page cache
    cat "$dir"/pkg/* >/dev/null
    for ((r = 0; r < rounds; r++)); do
        if ((r % 2)); then
            bb2+=("$(time_ms sha256sum -cs "$dir/list")")
            kvt2+=("$(time_ms "$kvt" -t "$dir/pkg")")
            bb1+=("$(time_ms taskset -c 0 sha256sum -cs "$dir/list")")
            kvt1+=("$(time_ms taskset -c 0 "$kvt" -t "$dir/pkg")")
        else
            kvt2+=("$(time_ms "$kvt" -t "$dir/pkg")")
            bb2+=("$(time_ms sha256sum -cs "$dir/list")")
            kvt1+=("$(time_ms taskset -c 0 "$kvt" -t "$dir/pkg")")
            bb1+=("$(time_ms taskset -c 0 sha256sum -cs "$dir/list")")
        fi
    done
    local k2 b2 k1 b1
    k2=$(printf '%s\n' "${kvt2[@]}" | median)
    b2=$(printf '%s\n' "${bb2[@]}" | median)
    k1=$(printf '%s\n' "${kvt1[@]}" | median)
    b1=$(printf '%s\n' "${bb1[@]}" | median)
    printf '%-24s kvt %6d ms  busybox %6d ms  ratio %5.3f  (busybox/kvt speed-up %4.2f)\n' \
        "$name, all CPUs" "$k2" "$b2" "$(awk -v a="$k2" -v b="$b2" 'BEGIN { print a / b }')" \
        "$(awk -v a="$k2" -v b="$b2" 'BEGIN { print b / a }')"
    printf '%-24s kvt %6d ms  busybox %6d ms  ratio %5.3f\n' \
        "$name, one CPU" "$k1" "$b1" "$(awk -v a="$k1" -v b="$b1" 'BEGIN { print a / b }')"
}

# Small runs take milliseconds: more rounds for a stable median.
echo "CPUs usable: $(nproc); rounds: $rounds (big), $((rounds * 6)) (small); medians"
bench_package "8 x 128 MiB" "$data/big" "$rounds"
bench_package "2000 x 4 KiB" "$data/small" $((rounds * 6))

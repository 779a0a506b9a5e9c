#!/usr/bin/env bash
# Checks the built libhwkit.so.1: soname, exported dynamic symbols against
# the expected list, run-time dependencies, and (when asked) the stripped size.
#
# usage: check_library.sh LIB EXPECTED_LIST READELF [STRIP MAX_BYTES] [-- ALLOWED_NEEDED...]
# ALLOWED_NEEDED defaults to libc.so.6; the library must need libc.
set -uo pipefail

lib=$1 expected=$2 readelf=$3
shift 3
strip_tool="" max_bytes=0
if (($# >= 2)) && [[ $1 != -- ]]; then strip_tool=$1 max_bytes=$2; shift 2; fi
[[ ${1:-} == -- ]] && shift
allowed=("$@")
((${#allowed[@]})) || allowed=(libc.so.6)

passed=0 failed=0
ok() { echo "ok: $*"; passed=$((passed + 1)); }
bad() { echo "FAILED: $*"; failed=$((failed + 1)); }

if [[ ! -f $lib ]]; then
    bad "library $lib missing"
    echo "$passed passed, $failed failed"
    exit 1
fi

soname=$("$readelf" -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[[ $soname == libhwkit.so.1 ]] && ok "soname $soname" || bad "soname is '$soname', want libhwkit.so.1"

# Defined global or weak symbols of the dynamic table; the sanitizer build
# adds an ODR indicator per exported data object, which is not ours.
actual=$("$readelf" --dyn-syms -W "$lib" |
    awk '$1 ~ /^[0-9]+:$/ && ($5 == "GLOBAL" || $5 == "WEAK") && $7 != "UND" { sub(/@.*/, "", $8); print $8 }' |
    grep -v '^__odr_asan\.' | sort -u)
want=$(grep -v '^#' "$expected" | sed '/^[[:space:]]*$/d' | sort -u)
if [[ $actual == "$want" ]]; then
    ok "exported symbols: $(wc -l <<<"$want") names, exactly the expected ones"
else
    bad "exported symbols differ (< expected, > actual):"
    diff <(echo "$want") <(echo "$actual") | grep '^[<>]'
fi

needed=$("$readelf" -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
grep -qx libc.so.6 <<<"$needed" && ok "needs libc.so.6" || bad "does not need libc.so.6"
unexpected=""
for n in $needed; do
    found=0
    for a in "${allowed[@]}"; do [[ $n == "$a" ]] && found=1; done
    ((found)) || unexpected+=" $n"
done
[[ -z $unexpected ]] && ok "run-time dependencies: $(echo $needed)" || bad "unexpected run-time dependencies:$unexpected"

if [[ -n $strip_tool ]]; then
    stripped=$(dirname "$lib")/libhwkit.so.1.stripped
    "$strip_tool" -o "$stripped" "$lib"
    size=$(stat -c %s "$stripped")
    ((size <= max_bytes)) && ok "stripped size $size bytes <= $max_bytes" || bad "stripped size $size bytes > $max_bytes"
fi

echo "$passed passed, $failed failed"
((failed == 0))

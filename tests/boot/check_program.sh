#!/usr/bin/env bash
# The boot launcher needs nothing at run time beyond the C library, and
# stays small enough for the panel's root file system.
# usage: check_program.sh PROGRAM READELF STRIP MAX_STRIPPED_BYTES
set -u
prog=$1 readelf=$2 strip=$3 max=$4
. "$(dirname "$0")/../lib/check.sh"

case_begin "run-time dependencies"
expect_eq "NEEDED entries" "libc.so.6" "$("$readelf" -d "$prog" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')"

case_begin "stripped size"
stripped="$prog.stripped"
"$strip" -o "$stripped" "$prog"
size=$(stat -c %s "$stripped")
echo "stripped size: $size bytes"
expect_true "at most $max bytes (is $size)" test "$size" -le "$max"
rm -f "$stripped"

summary

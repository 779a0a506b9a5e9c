#!/usr/bin/env bash
# kvt-installer end to end, run inside panelsim: exit status, standard error,
# syslog and the sha256sum runs, for -c and -t.
#
# usage (inside the simulator): kvt_installer_e2e.sh KVT_INSTALLER
set -u
kvt=${1:?usage: kvt_installer_e2e.sh KVT_INSTALLER}
state=${PANELSIM_STATE:?run inside panelsim}
work=$state/kvt
rm -rf "$work"
mkdir -p "$work"

passed=0 failed=0
pass() { passed=$((passed + 1)); }
fail() { failed=$((failed + 1)); echo "FAILED: $case_name: $*"; }

HELP='usage: kvt-installer [-c FILE] [-t DIR] [-h] [-v]
    -t Test unpacked CPIO validity and exit.
    -c Test image sw_description compatibility and exit.
    -h Print this help message.
    -v Increase verbosity.
version 0.0 (ARM)'
EIO='Input/output error'
ENOKEY='Required key not available'
ENOENT='No such file or directory'
ENOBUFS='No buffer space available'
ENAMETOOLONG='File name too long'
FAILED_PREFIX='Validation error of sw-description: '

set_config() { # KEY VALUE
    local f=$state/config
    touch "$f"
    sed -i "/^$1=/d" "$f"
    echo "$1=$2" >>"$f"
}
set_faults() { printf '%s' "$1" >"$state/faults"; }
release() { printf '%s\n' "$1" >/usr/lib/build-release; }

mark=0
run_env=()
exec=
[[ -n ${PANELSIM_EXEC:-} ]] && exec=$(type -P "$PANELSIM_EXEC")
# Runs kvt-installer; leaves rc, out, err, syslog (its lines, "[pid]" removed)
# and popens (the number of sha256sum starts).
run() {
    : >"$state/log"
    local lines_before
    lines_before=$(wc -l <"$state/syslog" 2>/dev/null || echo 0)
    # A check that waits on a hostile package fails here instead of hanging.
    timeout 60 env "${run_env[@]}" $exec "$kvt" "$@" >"$work/out" 2>"$work/err"
    rc=$?
    ((rc == 124)) && echo "FAILED: $case_name: still running after 60 seconds"
    out=$(cat "$work/out")
    err=$(cat "$work/err")
    # The listener receives in order: once our mark is there, so is all of
    # the program's output.
    mark=$((mark + 1))
    logger -t e2e-mark "mark $mark"
    local i
    for ((i = 0; i < 200; i++)); do
        grep -q "e2e-mark.*: mark $mark\$" "$state/syslog" 2>/dev/null && break
        sleep 0.05
    done
    syslog=$(tail -n +$((lines_before + 1)) "$state/syslog" | grep -v 'e2e-mark' | sed -E 's/^([a-z0-9]+\.[a-z]+ kvtinstaller)\[[0-9]+\]:/\1:/')
    popens=$(grep -c '^popen: sha256sum -cs$' "$state/log")
}

# expect RC STDERR [SYSLOG]: compares the last run's results exactly.
expect() {
    local ok=1
    [[ $rc == "$1" ]] || { fail "exit status $rc, want $1"; ok=0; }
    [[ $err == "$2" ]] || { fail "stderr:"$'\n'"$err"$'\n'"want:"$'\n'"$2"; ok=0; }
    [[ $syslog == "${3:-}" ]] || { fail "syslog:"$'\n'"$syslog"$'\n'"want:"$'\n'"${3:-}"; ok=0; }
    ((ok)) && pass
}
expect_popens() { # N
    [[ $popens == "$1" ]] && pass || fail "sha256sum started $popens times, want $1"
}

sum() { sha256sum "$1" | cut -d' ' -f1; }
# flip_byte FILE OFFSET: the byte there becomes its complement. Writing a
# fixed byte would leave random content unchanged one time in 256.
flip_byte() {
    local b
    b=$(od -An -tu1 -j "$2" -N1 "$1" | tr -d ' ')
    printf "\\$(printf '%03o' $((255 - b)))" | dd of="$1" bs=1 seek="$2" conv=notrunc 2>/dev/null
}

# --- fixtures ---------------------------------------------------------------

release 'BUILD = "1.2.0-5";'
set_config MACHINE_ID 0x04010C80 # platform 12, brand 4, LCD 1: QRVXP3100TM

good_c=$work/good.json
echo '{"models":["QRVXP3300TM","QRVXP3100TM"],"build":"1.2.0"}' >"$good_c"
older_c=$work/older.json
echo '{"models":["QRVXP3100TM"],"build":"1.1.9-99"}' >"$older_c"

# pkg NAME FILES_JSON [MODELS_JSON]: a package directory with its description
pkg() {
    local d=$work/$1
    mkdir -p "$d"
    printf '{"build":"1.2.0","models":%s,"files":%s}\n' "${3:-[\"QRVXP3100TM\"]}" "$2" >"$d/sw-description"
    echo "$d"
}
payload() { # DIR NAME CONTENT
    printf '%s' "$3" >"$1/$2"
}
entry() { # NAME DIGEST
    printf '{"file":"%s","sha256":"%s"}' "$1" "$2"
}

# --- command line -------------------------------------------------------------

case_name="help"
run -h
[[ $out == "$HELP" ]] && pass || fail "help text: $out"
expect 0 ""

for args in "-h -c $good_c" "-c $good_c -h"; do
    case_name="help wins: $args"
    run $args
    [[ $out == "$HELP" ]] && pass || fail "help text: $out"
    expect 0 ""
    [[ -z $(grep '^ioctl:' "$state/log") ]] && pass || fail "a test ran"
done

case_name="no option is a usage error"
run
expect 1 "missing option: Use -c or -t"$'\n'"$HELP"

case_name="-c and -t together is a usage error"
run -c "$good_c" -t "$work"
expect 1 "invalid options: -c and -t cannot be combined."$'\n'"$HELP"
[[ -z $(grep '^ioctl:' "$state/log") ]] && pass || fail "a test ran"

case_name="unknown option"
run -x -c "$good_c"
[[ $rc == 1 && $err == *"unknown option: '-x'."$'\n'"$HELP" ]] && pass || fail "rc $rc: $err"

case_name="-c without file"
run -c
[[ $rc == 1 && $err == *"missing parameter: '-c' requires a file."$'\n'"$HELP" ]] && pass || fail "rc $rc: $err"

case_name="-t without path"
run -t
[[ $rc == 1 && $err == *"missing parameter: '-t' requires a path."$'\n'"$HELP" ]] && pass || fail "rc $rc: $err"

case_name="-c on a directory"
run -c "$work"
expect 5 "sw-description file: $EIO" "local1.err kvtinstaller: sw-description file not found"

case_name="-c on a missing file"
run -c "$work/absent.json"
expect 5 "sw-description file: $EIO" "local1.err kvtinstaller: sw-description file not found"

case_name="-t on a file"
run -t "$good_c"
expect 5 "image directory: $EIO" "local1.err kvtinstaller: Input directory"

# --- -c: compatibility ------------------------------------------------------

case_name="-c passes"
run -c "$good_c"
expect 0 ""
[[ $(grep -c '^ioctl: hwinfo 0x4801$' "$state/log") == 3 ]] && pass || fail "want three identity reads"

case_name="-c verbose twice logs once"
run -v -v -c "$good_c"
expect 0 "" "local1.info kvtinstaller: KVT installer started
local1.debug kvtinstaller: Testing image and sw_description file compatibility..."

case_name="-c last file wins, operands ignored"
run -c "$work/absent.json" -c "$good_c" operand
expect 0 ""

case_name="-c older build"
run -c "$older_c"
expect 2 "$FAILED_PREFIX$EIO"

echo '{"build":"1.2.0"}' >"$work/nomodels.json"
case_name="-c without models"
run -c "$work/nomodels.json"
expect 2 "$FAILED_PREFIX$ENOKEY"

echo '{"models":["QRVXP3100TM"]}' >"$work/nobuild.json"
case_name="-c without build"
run -c "$work/nobuild.json"
expect 1 "$FAILED_PREFIX$ENOKEY"

echo '{"models":["QRVXP3100TM"],"build":null}' >"$work/nullbuild.json"
case_name="-c null build"
run -c "$work/nullbuild.json"
expect 2 "$FAILED_PREFIX$EIO"

echo '{"models":"QRVXP3100TM","build":"1.2.0"}' >"$work/modelstring.json"
case_name="-c models not a list"
run -c "$work/modelstring.json"
expect 2 "$FAILED_PREFIX$EIO"

echo '{"models":["QRVXP3100TM"],' >"$work/broken.json"
case_name="-c not JSON"
run -c "$work/broken.json"
expect 1 "$FAILED_PREFIX$EIO"

head -c 1048577 /dev/zero | tr '\0' ' ' >"$work/big.json"
case_name="-c description over 1 MiB"
run -c "$work/big.json"
expect 1 "$FAILED_PREFIX$EIO"

release 'OTHER = "1.2.0";'
case_name="-c build-release without BUILD"
run -c "$good_c"
expect 1 "$FAILED_PREFIX$EIO"
release 'BUILD = 120;'
case_name="-c build-release BUILD not a string"
run -c "$good_c"
expect 1 "$FAILED_PREFIX$EIO"
rm -f /usr/lib/build-release
case_name="-c build-release missing"
run -c "$good_c"
expect 1 "$FAILED_PREFIX$EIO"
# A build record that is not a regular file fails at once, never waits.
for make in "mkfifo /usr/lib/build-release" "ln -s /dev/zero /usr/lib/build-release" \
    "mkdir /usr/lib/build-release"; do
    rm -rf /usr/lib/build-release
    $make
    case_name="-c build-release made by: $make"
    run -c "$good_c"
    expect 1 "$FAILED_PREFIX$EIO"
done
rm -rf /usr/lib/build-release
printf 'BUILD = "1.2.0-5";\n' >"$work/release.real"
ln -s "$work/release.real" /usr/lib/build-release
case_name="-c build-release through a link to a regular file"
run -c "$good_c"
expect 0 ""
rm -f /usr/lib/build-release
release 'BUILD = "1.2.0-5";'

# model table: machine ID -> which of the two listed models passes
echo '{"models":["QRVXP3300TM"],"build":"1.2.0"}' >"$work/m3300.json"
echo '{"models":["QRVXP3100TM"],"build":"1.2.0"}' >"$work/m3100.json"
echo '{"models":["unknown"],"build":"1.2.0"}' >"$work/unknown.json"
while read -r id file want; do
    case_name="-c model for machine $id with $(basename "$file")"
    set_config MACHINE_ID "$id"
    run -c "$file"
    if [[ $want == 0 ]]; then expect 0 ""; else expect 2 "$FAILED_PREFIX$EIO"; fi
done <<EOT
0x0C010C80 $work/m3300.json 0
0x0C010C80 $work/m3100.json 2
0x04000C80 $work/m3100.json 0
0x0C510E04 $good_c 2
0x0C510E04 $work/unknown.json 0
0x04010C80 $work/unknown.json 2
EOT
set_config MACHINE_ID 0x04010C80

case_name="-c identity unreadable: model unknown"
set_faults "fail hwinfo 1
fail hwinfo 2
fail hwinfo 3
"
run -c "$good_c"
expect 2 "$FAILED_PREFIX$EIO"
[[ $out == *"vDrvHWINFO_GetPlatformID() :Failed to Get Machine ID."* ]] && pass || fail "stdout: $out"
set_faults ""

# --- -t: image directory ----------------------------------------------------

d=$(pkg good '[]')
payload "$d" rootfs.img "root file system"
payload "$d" kernel.bin "kernel"
payload "$d" boot.dat "boot data"
printf '{"build":"1.2.0","models":["QRVXP3100TM"],"files":[%s,%s,%s]}\n' \
    "$(entry rootfs.img "$(sum "$d/rootfs.img")")" \
    "$(entry ./kernel.bin "$(sum "$d/kernel.bin")")" \
    "$(entry boot.dat "$(sum "$d/boot.dat")")" >"$d/sw-description"
payload "$d" sw-description.sig "signature"
good_t=$d
cores=$(nproc)
two=1
((cores >= 2)) && two=2

case_name="-t passes"
run -t "$good_t"
expect 0 ""
expect_popens 1 # a small package is not worth a second checker

case_name="-t verbose"
run -v -t "$good_t"
expect 0 "" "local1.info kvtinstaller: KVT installer started
local1.debug kvtinstaller: Testing image and sw_description file validity..."

case_name="-t trailing slash"
run -t "$good_t/"
expect 0 ""

# With two CPUs, two checkers share a larger list; every file is checked.
d=$(pkg large '[]')
entries=""
for i in 1 2 3; do
    head -c 700000 /dev/urandom >"$d/big$i"
    # Whatever the changed byte held before, the change below must alter it.
    ((i == 1)) && printf 'X' | dd of="$d/big$i" bs=1 seek=1000 conv=notrunc 2>/dev/null
    entries+="${entries:+,}$(entry "big$i" "$(sum "$d/big$i")")"
done
printf '{"build":"1.2.0","models":["QRVXP3100TM"],"files":[%s]}\n' "$entries" >"$d/sw-description"
case_name="-t large files"
run -t "$d"
expect 0 ""
expect_popens $two
for i in 1 3; do
    cp "$d/big$i" "$work/big.keep"
    flip_byte "$d/big$i" 1000
    case_name="-t large files, file $i changed"
    run -t "$d"
    expect 1 "$FAILED_PREFIX$EIO"
    expect_popens $two
    cp "$work/big.keep" "$d/big$i"
done

# many files still start at most two sha256sum processes
d=$(pkg many '[]')
entries=""
for i in $(seq 1 300); do
    payload "$d" "f$i" "content $i"
    entries+="${entries:+,}$(entry "f$i" "$(sum "$d/f$i")")"
done
printf '{"build":"1.2.0","models":["QRVXP3100TM"],"files":[%s]}\n' "$entries" >"$d/sw-description"
case_name="-t 300 files"
run -t "$d"
expect 0 ""
expect_popens $two
# a wrong digest anywhere fails
cp "$d/f150" "$work/f150.keep"
payload "$d" f150 "tampered"
case_name="-t 300 files, one changed"
run -t "$d"
expect 1 "$FAILED_PREFIX$EIO"
cp "$work/f150.keep" "$d/f150"

# package helpers for the failure cases: listed files are a.img and b.img
mkfail() { # NAME FILES_JSON: a copy of a two-file package with another list
    local d
    d=$(pkg "$1" "$2")
    [[ -e $d/a.img ]] || payload "$d" a.img "AAAA"
    [[ -e $d/b.img ]] || payload "$d" b.img "BBBB"
    echo "$d"
}
A=$(printf '%s' "AAAA" | sha256sum | cut -d' ' -f1)
B=$(printf '%s' "BBBB" | sha256sum | cut -d' ' -f1)
Z=$(printf '%064d' 0)
B_HEAD=${B:0:32}
B_MIXED=${B_HEAD^^}${B:32} # hexadecimal digits of both cases

# table: name | files JSON | extra set-up | status | error text | sha256sum starts
while IFS='|' read -r name files setup want_rc want_err want_popens; do
    [[ -z $name ]] && continue
    case_name="-t $name"
    d=$(mkfail "${name// /_}" "$files")
    [[ -n $setup ]] && (cd "$d" && eval "$setup")
    run -t "$d"
    if [[ -z $want_err ]]; then expect "$want_rc" ""; else expect "$want_rc" "$FAILED_PREFIX${!want_err}"; fi
    [[ $want_popens == - ]] || expect_popens "$want_popens"
done <<EOT
both listed|[$(entry a.img $A),$(entry ./b.img $B)]||0||-
wrong digest|[$(entry a.img $A),$(entry b.img $Z)]||1|EIO|-
missing file first|[$(entry gone.img $A),$(entry a.img $A),$(entry b.img $B)]||1|ENOENT|0
missing after wrong digest|[$(entry a.img $Z),$(entry gone.img $A),$(entry b.img $B)]||1|EIO|1
missing after good|[$(entry a.img $A),$(entry gone.img $A),$(entry b.img $B)]||1|ENOENT|1
unlisted file|[$(entry a.img $A)]||1|EIO|-
hidden extra|[$(entry a.img $A),$(entry b.img $B)]|echo x >.hidden|1|EIO|-
unlisted subdirectory|[$(entry a.img $A),$(entry b.img $B)]|mkdir sub|1|EIO|-
files empty, nothing else|[]|rm a.img b.img; echo s >sw-description.sig|0||0
files is an object|{"a.img":"x"}||1|EIO|0
no sha256|[$(entry a.img $A),{"file":"b.img"}]||1|ENOKEY|1
no sha256 after wrong digest|[$(entry a.img $Z),{"file":"b.img"}]||1|EIO|1
entry not an object|["a.img"]||1|ENOKEY|0
file null|[{"file":null,"sha256":"$A"}]||1|ENOBUFS|0
sha256 null|[{"file":"a.img","sha256":null}]||1|EIO|0
sha256 too short|[$(entry a.img ${A:0:63})]||1|EIO|0
sha256 not hex|[$(entry a.img ${A:0:63}g)]||1|EIO|0
sha256 with newline|[{"file":"a.img","sha256":"${A:0:32}\\n${A:32:31}"}]||1|EIO|0
absolute path|[$(entry /usr/lib/build-release $(sum /usr/lib/build-release))]||1|EIO|0
dot-dot path|[$(entry ../good/rootfs.img $(sum "$good_t/rootfs.img"))]||1|EIO|0
inner dot-dot|[$(entry a.img/../b.img $B)]||1|EIO|0
NUL in name|[{"file":"a.img\\u0000/../x","sha256":"$A"}]||1|EIO|0
empty name|[{"file":"","sha256":"$A"}]||1|EIO|0
newline in name|[{"file":"a.img\\n$A  /usr/lib/build-release","sha256":"$A"}]||1|EIO|0
empty models|[$(entry a.img $A),$(entry b.img $B)]|sed -i 's/"models":\\[[^]]*\\]/"models":[]/' sw-description|2|EIO|0
no files member|[]|sed -i 's/,"files":\\[\\]//' sw-description|1|ENOKEY|0
no description|[]|rm sw-description|1|ENOENT|0
upper-case digests|[$(entry a.img ${A^^}),$(entry ./b.img $B_MIXED)]||0||1
missing file with a malformed digest|[$(entry a.img $A),$(entry gone.img ${A:0:10})]||1|ENOENT|1
FIFO listed|[$(entry a.img $A),$(entry b.img $B),$(entry pipe $Z)]|mkfifo pipe|1|EIO|1
FIFO listed first|[$(entry pipe $Z),$(entry a.img $A)]|mkfifo pipe|1|EIO|0
link to a device listed|[$(entry zero $Z),$(entry a.img $A)]|ln -s /dev/zero zero|1|EIO|0
link to a file outside listed|[$(entry passwd $(sum /etc/passwd)),$(entry a.img $A),$(entry b.img $B)]|ln -s /etc/passwd passwd|1|EIO|0
link to a file of the package listed|[$(entry a.img $A),$(entry b.img $B),$(entry c.img $A)]|ln -s a.img c.img|1|EIO|1
dangling link listed|[$(entry nowhere $A),$(entry a.img $A),$(entry b.img $B)]|ln -s absent nowhere|1|EIO|0
file through a linked directory|[$(entry etc/passwd $(sum /etc/passwd)),$(entry etc $Z)]|ln -s /etc etc|1|EIO|0
file in a real subdirectory, directory listed|[$(entry sub/c.img $A),$(entry sub $Z),$(entry a.img $A),$(entry b.img $B)]|mkdir sub; cp a.img sub/c.img|1|EIO|1
name ending in a slash|[$(entry a.img/ $A),$(entry b.img $B)]||1|EIO|0
description is a FIFO|[]|rm sw-description; mkfifo sw-description|1|EIO|0
EOT

# A listed subdirectory is not a file: it never reaches the checker.
d=$(mkfail listed_subdirectory "[$(entry a.img $A),$(entry b.img $B),$(entry sub $A)]")
mkdir "$d/sub"
case_name="-t listed subdirectory"
run -t "$d"
expect 1 "$FAILED_PREFIX$EIO"
expect_popens 1

# The package directory itself may be reached through a link, as automounted
# media are.
ln -sfn "$good_t" "$work/linked"
case_name="-t package directory through a link"
run -t "$work/linked"
expect 0 ""

# A directory whose name cannot go into a check line is refused.
d=$work/$'new\nline'
mkdir -p "$d"
cp "$good_t"/* "$d"/
case_name="-t directory name with a newline"
run -t "$d"
expect 1 "$FAILED_PREFIX$EIO"
expect_popens 0

# A checker that cannot run: the shell reports it, the writes to it fail
# (the list is larger than a pipe holds) and the check fails, it is not killed.
d=$(pkg nochecker '[]')
entries=""
for i in $(seq 1 1000); do entries+="${entries:+,}$(entry "f$i" "$Z")"; done
(cd "$d" && touch $(seq -f 'f%g' 1 1000))
printf '{"build":"1.2.0","models":["QRVXP3100TM"],"files":[%s]}\n' "$entries" >"$d/sw-description"
case_name="-t without a sha256sum on PATH"
run_env=(PATH=/nonexistent)
run -t "$d"
run_env=()
[[ $rc == 1 && $err == *"sha256sum: not found"*"$FAILED_PREFIX$EIO" ]] && pass || fail "rc $rc: $err"

# Long names: whole-name comparison, and the path limits.
long=$(printf 'L%.0s' $(seq 1 150))
d=$(pkg longname "[$(entry "$long" "$(printf '%s' "long" | sha256sum | cut -d' ' -f1)")]")
payload "$d" "$long" "long"
case_name="-t long listed name"
run -t "$d"
expect 0 ""
payload "$d" "${long}X" "other"
case_name="-t unlisted name sharing a long prefix"
run -t "$d"
expect 1 "$FAILED_PREFIX$EIO"

# DIR of exactly 240 characters passes; 241 is refused, never cut.
base=$work/deep
mkdir -p "$base"
pad=$((240 - ${#base} - 1))
dir240=$base/$(printf 'd%.0s' $(seq 1 $pad))
mkdir -p "$dir240"
cp "$good_t"/* "$dir240"/
case_name="-t directory of 240 characters"
run -t "$dir240"
expect 0 ""
dir241=${dir240}e
mkdir -p "$dir241"
cp "$good_t"/* "$dir241"/
mkdir -p "$dir241"
case_name="-t directory of 241 characters"
run -t "$dir241"
expect 1 "$FAILED_PREFIX$ENAMETOOLONG"
[[ -z $(grep '^ioctl:' "$state/log") ]] && pass || fail "the description of a cut-off directory was read"

# DIR/NAME over 255 characters: no buffer space
name=$(printf 'n%.0s' $(seq 1 30))
d=$(pkg "$(printf 'p%.0s' $(seq 1 $((230 - ${#work} - 1))))" "[$(entry "$name" $A)]")
payload "$d" "$name" "AAAA"
case_name="-t path over 255 characters"
run -t "$d"
expect 1 "$FAILED_PREFIX$ENOBUFS"

echo "$passed passed, $failed failed"
((failed == 0))

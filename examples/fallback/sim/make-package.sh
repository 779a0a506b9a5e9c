#!/usr/bin/env bash
# Builds an update package for the simulated panel: a package directory and
# the newc cpio archive of its files, as the fallback launcher receives them.
#
# usage: make-package.sh VERSION OUTDIR [--broken KIND] [--rootfs-size SIZE]
#   VERSION   whole number; the package's build is VERSION.0.0
#   OUTDIR    gets vVERSION/ and vVERSION.cpio (vVERSION-KIND for a broken one)
#   --broken  model | older | tampered | unlisted: a package the validator
#             must refuse (model not this panel's, build older than 1.0.0,
#             a changed byte in rootfs.ext4, a file the description omits)
#   --rootfs-size  size of rootfs.ext4 as truncate(1) reads it (default 8M)
#
# Two builds of the same arguments are byte-identical: every time stamp,
# UUID, hash seed, inode number and payload byte is fixed or derived from
# VERSION. Prints the package directory on success, only errors otherwise.
set -euo pipefail

# The models the packages are built for; the simulator's default identity
# (platform 12, brand 4, LCD 1) is the first.
readonly MODELS='["QRVXP3100TM","QRVXP3300TM"]'
readonly OTHER_MODEL='["QRVXP5200TM"]'
readonly OLDER_BUILD=0.9.0
readonly EPOCH=${SOURCE_DATE_EPOCH:-1700000000}
readonly FS_UUID=6d2f1c1e-5a0b-4c53-9a51-70616e656c00
readonly HASH_SEED=0c8e2d5f-3b71-4e9a-8f20-68617368000a
readonly SIG_KEY='panel-sim-example-key'
readonly KERNEL_BYTES=$((1024 * 1024))
readonly BOOTLOADER_BYTES=$((256 * 1024))

die() {
    echo "make-package.sh: $*" >&2
    exit 1
}

usage() {
    die "usage: make-package.sh VERSION OUTDIR [--broken model|older|tampered|unlisted] [--rootfs-size SIZE]"
}

# write_payloads VERSION FILE:NAME:BYTES...: deterministic bytes for each
# FILE, SHA-256 of "NAME VERSION" and a counter; one interpreter start for all.
write_payloads() {
    python3 -S - "$@" <<'EOF'
import hashlib, sys
version = sys.argv[1]
for payload in sys.argv[2:]:
    path, name, size = payload.rsplit(":", 2)
    seed = f"{name} {version}".encode()
    blocks = (int(size) + 31) // 32
    data = b"".join(hashlib.sha256(seed + n.to_bytes(8, "little")).digest() for n in range(blocks))
    with open(path, "wb") as out:
        out.write(data[:int(size)])
EOF
}

# write_image OUT KIND VERSION: one 512-byte header sector (text lines,
# zero-padded) followed by the payload made as OUT.payload.
write_image() {
    local out=$1 kind=$2 version=$3 body=$1.payload digest header
    digest=$(sha256sum "$body" | cut -d' ' -f1)
    header=$(printf 'PANEL-IMAGE %s\nversion %s\nlength %d\nsha256 %s\n' "$kind" "$version" "$(stat -c %s "$body")" "$digest")
    { printf '%s\n' "$header"; head -c $((512 - ${#header} - 1)) /dev/zero; cat "$body"; } >"$out"
    rm -f "$body"
}

# write_rootfs OUT VERSION SIZE STAGING: an ext4 image with the version file,
# the runtime script and some filler content.
write_rootfs() {
    local out=$1 version=$2 size=$3 staging=$4 i fillers=()
    mkdir -p "$staging/etc" "$staging/usr/bin" "$staging/usr/share/panel" "$staging/var/log"
    printf '%s\n' "$version" >"$staging/etc/version"
    printf '#!/bin/sh\necho "panel runtime %s"\n' "$version" >"$staging/usr/bin/panel-runtime"
    chmod 755 "$staging/usr/bin/panel-runtime"
    for i in 1 2 3 4; do
        fillers+=("$staging/usr/share/panel/filler-$i.bin:filler-$i:$((i * 48 * 1024))")
    done
    write_payloads "$version" "${fillers[@]}"
    printf 'panel %s\n' "$version" >"$staging/etc/hostname"
    chmod -R u=rwX,go=rX "$staging"
    find "$staging" -exec touch -h -d "@$EPOCH" {} +
    rm -f "$out"
    truncate -s "$size" "$out"
    E2FSPROGS_FAKE_TIME=$EPOCH SOURCE_DATE_EPOCH=$EPOCH \
        mke2fs -q -F -t ext4 -b 4096 -L rootfs -U "$FS_UUID" -E "hash_seed=$HASH_SEED,root_owner=0:0" \
        -d "$staging" "$out" || die "mke2fs failed for $out"
    # mke2fs copies each staged file's change time, which no tool can set,
    # and its owner, the builder: pin both in the image instead.
    (cd "$staging" && find . -printf 'sif "/%P" ctime @'"$EPOCH"'\nsif "/%P" uid 0\nsif "/%P" gid 0\n') >"$staging.cmds"
    E2FSPROGS_FAKE_TIME=$EPOCH debugfs -w -f "$staging.cmds" "$out" >/dev/null 2>&1 ||
        die "debugfs could not set the change times in $out"
    rm -f "$staging.cmds"
}

# write_description DIR VERSION BUILD MODELS FILE...: sw-description with
# the digest of every listed file.
write_description() {
    local dir=$1 version=$2 build=$3 models=$4 f sep='' files=''
    shift 4
    for f in "$@"; do
        files+=$(printf '%s\n    {"file": "%s", "sha256": "%s"}' "$sep" "$f" "$(sha256sum "$dir/$f" | cut -d' ' -f1)")
        sep=,
    done
    printf '{\n  "version": "%s",\n  "build": "%s",\n  "models": %s,\n  "files": [%s\n  ]\n}\n' \
        "$version" "$build" "$models" "$files" >"$dir/sw-description"
}

# write_signature DIR: a stand-in for a detached signature, SHA-256 of a fixed
# key followed by sw-description. The validator does not examine it, and a key
# printed in this script protects nothing: it only gives the launcher's copy
# path a file of the right name to carry.
write_signature() {
    { printf '%s' "$SIG_KEY"; cat "$1/sw-description"; } | sha256sum | cut -d' ' -f1 >"$1/sw-description.sig"
}

# complement_byte FILE OFFSET: always changes the byte, unlike writing a fixed value.
complement_byte() {
    local b
    b=$(od -An -tu1 -j "$2" -N1 "$1" | tr -d ' ')
    # shellcheck disable=SC2059 # the format is the octal escape of the byte
    printf "\\$(printf '%03o' $((255 - b)))" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}

# write_cpio DIR OUT: newc archive of DIR's files at its top level. busybox
# records the inode and device numbers and the owner from the build tree;
# they are set to fixed values so that two builds give the same archive.
write_cpio() {
    (cd "$1" && find . -maxdepth 1 -type f -printf '%P\n' | LC_ALL=C sort | busybox cpio -o -H newc 2>/dev/null) >"$2.tmp"
    python3 -S - "$2.tmp" <<'EOF'
import sys
path = sys.argv[1]
data = bytearray(open(path, "rb").read())
pos, ino = 0, 0
while data[pos:pos + 6] == b"070701":
    field = lambda i: int(data[pos + 6 + 8 * i:pos + 14 + 8 * i], 16)
    size, namesize = field(6), field(11)
    ino += 1
    data[pos + 6:pos + 14] = b"%08X" % ino     # c_ino
    data[pos + 22:pos + 38] = b"0" * 16        # c_uid, c_gid: root
    data[pos + 62:pos + 78] = b"0" * 16        # c_devmajor, c_devminor
    name_end = (pos + 110 + namesize + 3) & ~3
    if data[pos + 110:pos + 110 + namesize - 1] == b"TRAILER!!!":
        data[pos + 6:pos + 14] = b"0" * 8
        break
    pos = (name_end + size + 3) & ~3
else:
    sys.exit("cpio archive not in newc format")
open(path, "wb").write(data)
EOF
    mv "$2.tmp" "$2"
}

main() {
    (($# >= 2)) || usage
    local version=$1 outdir=$2 broken='' rootfs_size=8M
    shift 2
    while (($#)); do
        case $1 in
        --broken) broken=${2:-}; shift 2 || usage ;;
        --rootfs-size) rootfs_size=${2:-}; shift 2 || usage ;;
        *) usage ;;
        esac
    done
    [[ $version =~ ^[0-9]+$ ]] || die "VERSION must be a whole number: $version"
    case $broken in '' | model | older | tampered | unlisted) ;; *) die "unknown broken kind: $broken" ;; esac
    for tool in mke2fs debugfs busybox python3 sha256sum; do
        command -v "$tool" >/dev/null || die "$tool not found (run scripts/setup.sh)"
    done

    local name=v$version${broken:+-$broken}
    mkdir -p "$outdir"
    local dir=$outdir/$name
    rm -rf "$dir" "$dir.cpio" "$dir.staging" "$dir.staging.cmds"
    mkdir "$dir"
    umask 022

    write_rootfs "$dir/rootfs.ext4" "$version" "$rootfs_size" "$dir.staging"
    rm -rf "$dir.staging"
    write_payloads "$version" "$dir/kernel.img.payload:kernel:$KERNEL_BYTES" \
        "$dir/bootloader.img.payload:bootloader:$BOOTLOADER_BYTES"
    write_image "$dir/kernel.img" kernel "$version"
    write_image "$dir/bootloader.img" bootloader "$version"

    local build=$version.0.0 models=$MODELS
    [[ $broken == older ]] && build=$OLDER_BUILD
    [[ $broken == model ]] && models=$OTHER_MODEL
    write_description "$dir" "$version" "$build" "$models" rootfs.ext4 kernel.img bootloader.img
    write_signature "$dir"

    case $broken in
    tampered) complement_byte "$dir/rootfs.ext4" $(($(stat -c %s "$dir/rootfs.ext4") / 2)) ;;
    unlisted) printf 'not in the description\n' >"$dir/notes.txt" ;;
    esac

    find "$dir" -exec touch -h -d "@$EPOCH" {} +
    write_cpio "$dir" "$dir.cpio"
    echo "$dir"
}

main "$@"

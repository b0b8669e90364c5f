# FAT volumes written by mtools on an image mkfs.fat made (sourced by the
# fat*.sh makers after lib.sh).
#   sb_fat WORK BITS SIZE_MIB TREE [mbr]
# With mbr the volume is the one partition of an MBR disk, 1 MiB in.
sb_fat() {
  local work=$1 bits=$2 mib=$3 tree=$4 table=${5:-}
  sb_need mkfs.fat mcopy mdel mdeltree mmd sfdisk
  sb_make_tree "$work/src" "$tree"
  local img="$work/fat$bits.img" start=0
  rm -f "$img"
  if [ "$table" = mbr ]; then
    start=2048
    truncate -s $((mib + 1))M "$img"
    echo "start=$start, type=c" | sfdisk -q "$img" >/dev/null || sb_die "sfdisk failed"
    local part="$work/part.img"
    truncate -s "${mib}M" "$part"
    mkfs.fat -F "$bits" -h "$start" -n SCOREBOARD "$part" >/dev/null || sb_die "mkfs.fat failed"
    dd if="$part" of="$img" bs=1M seek=1 conv=notrunc status=none
    rm -f "$part"
  else
    truncate -s "${mib}M" "$img"
    mkfs.fat -F "$bits" -n SCOREBOARD "$img" >/dev/null || sb_die "mkfs.fat failed"
  fi
  FAT_AT="$img@@$((start * 512))"
  # Only the system's drive list, never a user's ~/.mtoolsrc.
  export MTOOLSRC=/dev/null
  # The tree in one fixed order, folder before its entries, names sorted:
  # mcopy -s takes a folder's entries in the order the host's file system
  # hands them out, which differs from one file system to another and
  # moves where a folder's later clusters land.
  vol_tree() {
    local rel
    while IFS= read -r -d '' rel; do
      if [ -d "$1/$rel" ]; then
        mmd -i "$FAT_AT" "::/$rel" || sb_die "mmd failed on $rel"
      else
        mcopy -i "$FAT_AT" "$1/$rel" "::/$rel" || sb_die "mcopy failed on $rel"
      fi
    done < <(cd "$1" && find . -mindepth 1 ! -path './.*' -printf '%P\0' | LC_ALL=C sort -z)
  }
  vol_put() { mcopy -i "$FAT_AT" "$1" "::/$2" || sb_die "mcopy failed on $2"; }
  vol_rm() { mdel -i "$FAT_AT" "::/$1" || sb_die "mdel failed on $1"; }
  vol_rmdir() { mdeltree -i "$FAT_AT" "::/$1" || sb_die "mdeltree failed on $1"; }
  vol_sync() { :; }
  sb_play "$work/src"
  sb_manifest "$work" "$work/src"
  echo "${img#"$work/"}" >"$work/images"
  printf 'fls %s %s\nphotorec %s\n' "${img#"$work/"}" "$start" "${img#"$work/"}" >"$work/peers"
}

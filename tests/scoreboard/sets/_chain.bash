# QCOW2 chains for the second table (sourced after lib.sh and
# _history.bash).
#   sbh_chain WORK
# base.qcow2 holds the ext4 volume as it was (old.img, converted by
# qemu-img); disk.qcow2 names it as its backing file and holds only the
# clusters the user's later session changed: qemu-img rebase puts every
# cluster where the new state differs from the base into the overlay, and
# qemu-img compare checks the chain reads as the new state. The manifest is
# what a reader of the whole chain sees.
sbh_chain() {
  local work=$1
  sb_need qemu-img qemu-io
  sbh_ext_history "$work"
  (
    cd "$work" &&
      qemu-img convert -q -f raw -O qcow2 old.img base.qcow2 &&
      qemu-img create -q -f qcow2 -b new.img -F raw disk.qcow2 &&
      qemu-img rebase -q -f qcow2 -b base.qcow2 -F qcow2 disk.qcow2 &&
      qemu-img compare -q -f qcow2 -F raw disk.qcow2 new.img
  ) || sb_die "qemu-img failed, or the chain does not read as the changed volume"
  local used
  used=$(qemu-img info --output=json "$work/disk.qcow2" | "$SB_PYTHON" -c 'import json,sys; print(json.load(sys.stdin)["actual-size"])')
  [ "$used" -lt $((16 << 20)) ] || sb_die "the overlay holds $used bytes: more than the change"
  rm -f "$work/old.img" "$work/new.img"
  echo disk.qcow2 >"$work/images"
}

# sbh_chain_broken WORK: qemu-img must find the chain broken as it is left:
# the parent gone (the chain does not open) or cut short (its check finds
# clusters past its end).
sbh_chain_broken() {
  if [ -e "$1/base.qcow2" ]; then
    ! qemu-img check -q -f qcow2 "$1/base.qcow2" >/dev/null 2>&1 || sb_die "qemu-img check finds the parent whole"
  else
    ! (cd "$1" && qemu-img info --backing-chain disk.qcow2) >/dev/null 2>&1 || sb_die "the chain opens without its parent"
  fi
}

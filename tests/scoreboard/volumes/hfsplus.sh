#!/usr/bin/env bash
# HFS+ as xorriso writes it beside an ISO 9660 tree, cut out of the image by
# the fixtures' maker. xorriso writes a volume from a folder: live files
# only. HFS+ keeps its names decomposed (NFD), and so they are listed.
source "$(dirname "$0")/../lib.sh"
source "$(dirname "$0")/_vol.bash"
work=$1
sb_need xorriso
sb_make_tree "$work/src" normal
sbv_plain_tree "$work/src" "$work/tree"
bash "$SB_HERE/../fixtures/make_hfs.sh" "$work/hfsplus.img" "$work/tree" 2048 || sb_die "make_hfs.sh failed"
rm -rf "${work:?}/tree"
sb_manifest "$work" "$work/src" nodelete
sbv_manifest_paths "$work" 'unicodedata.normalize("NFD", p)'
echo hfsplus.img >"$work/images"
printf 'fls hfsplus.img 0\nphotorec hfsplus.img\n' >"$work/peers"

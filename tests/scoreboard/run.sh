#!/usr/bin/env bash
# The recovery scoreboard: makes every row's volume with its real writer
# (volumes/*.sh, see lib.sh), runs the fast and the full analysis of qm-scan
# and the peers (fls and tsk_recover, PhotoRec) on it, scores each by sha256
# against the bytes that went in, prints the whole table and checks it
# against floors.tsv. The rows of sets/*.sh (RAID sets, virtual-disk chains,
# disks and cards holding more than one state of their files, see
# sets/_history.bash) make the second table, checked against
# floors_sets.tsv; they have no peers.
#   run.sh BUILD_DIR [ROW...]
# Volumes are kept in BUILD_DIR/scoreboard/rows/ROW/vol and made again when
# their maker, lib.sh or make_tree.py is newer; the peers' results with them.
# Each row keeps its lists, the peers' output and the time of each step
# (ROW/times) beside its volume.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)

if [ "${1:-}" = --row ]; then
  # One row, run by the loop below as its own process.
  out=$2 row=$3 scan=$4
  dir="$out/rows/$row"
  maker="$here/volumes/$row.sh" scorer=row shared=("$here"/volumes/_*.bash)
  # The second table's makers use the first's shared steps too.
  [ -f "$maker" ] || maker="$here/sets/$row.sh" scorer=set-row shared+=("$here"/sets/_*.bash)
  mkdir -p "$dir"
  : >"$dir/times"
  lap() { echo "$1 $(( $(date +%s%N) / 1000000 - t0 )) ms" >>"$dir/times"; t0=$(( $(date +%s%N) / 1000000 )); }
  t0=$(( $(date +%s%N) / 1000000 ))
  fresh=1
  if [ -f "$dir/vol/done" ]; then
    for dep in "$maker" "$here/lib.sh" "$here/make_tree.py" "${shared[@]}"; do
      [ -e "$dep" ] && [ "$dep" -nt "$dir/vol/done" ] && fresh=0
    done
  else
    fresh=0
  fi
  if [ $fresh -eq 0 ]; then
    # A maker killed outright may have left its mount behind, a run killed
    # outright its served disk.
    umount "$dir/vol/mnt" 2>/dev/null
    [ -f "$dir/vol/serve" ] && fusermount3 -u "$dir/vol/$(cut -d' ' -f1 "$dir/vol/serve")" 2>/dev/null
    rm -rf --one-file-system "$dir/vol" "$dir/peers"
    mkdir -p "$dir/vol"
    if bash "$maker" "$dir/vol" >"$dir/make.log" 2>&1; then
      rm -rf "$dir/vol/src"
      touch "$dir/vol/done"
      lap make
    else
      echo "scoreboard: $row: the maker failed:" >&2
      tail -5 "$dir/make.log" >&2
      rm -f "$dir/vol/manifest.tsv"
      "$SB_PYTHON" "$here/score.py" "$scorer" "$dir"
      exit 0
    fi
  fi
  # A row whose disk fails reads (a set member with bad sectors) has it
  # served through the tests' FUSE file while it is read: vol/serve holds
  # the mount folder (inside vol), the image and faulty_disk's options.
  served=
  if [ -f "$dir/vol/serve" ]; then
    read -r smnt simage sfaults <"$dir/vol/serve"
    mkdir -p "$dir/vol/$smnt"
    # shellcheck disable=SC2086
    "$SB_BUILD/bench/faulty_disk" "$dir/vol/$simage" "$dir/vol/$smnt" $sfaults &
    served=$dir/vol/$smnt
    for _ in $(seq 1 50); do [ -e "$served/disk" ] && break; sleep 0.1; done
    [ -e "$served/disk" ] || echo "scoreboard: $row: the failing disk was not served" >&2
  fi
  mapfile -t images < <(sed "s|^|$dir/vol/|" "$dir/vol/images")
  flags=()
  [ -f "$dir/vol/flags" ] && read -r -a flags <"$dir/vol/flags"
  "$scan" --hash "${flags[@]}" "${images[@]}" >"$dir/fast.txt" 2>"$dir/fast.err"
  echo $? >"$dir/fast.rc"
  lap fast
  "$scan" --full --hash "${flags[@]}" "${images[@]}" >"$dir/full.txt" 2>"$dir/full.err"
  echo $? >"$dir/full.rc"
  lap full
  rm -rf "$dir/saved"
  if [ -n "$served" ]; then
    fusermount3 -u "$served"
    wait
  fi
  if [ -f "$dir/vol/times.tsv" ]; then
    # The times the files are saved with, against the writer's own.
    "$scan" --save "$dir/saved" "${flags[@]}" "${images[@]}" >/dev/null 2>"$dir/save.err"
    lap save
  fi
  if [ ! -f "$dir/peers/done" ] && [ -f "$dir/vol/peers" ]; then
    rm -rf "$dir/peers" && mkdir -p "$dir/peers"
    while read -r peer image offset; do
      case $peer in
        fls)
          fls -r -p -o "$offset" "$dir/vol/$image" >"$dir/peers/fls.txt" 2>"$dir/peers/fls.err" || true
          tsk_recover -e -o "$offset" "$dir/vol/$image" "$dir/peers/tsk" >/dev/null 2>"$dir/peers/tsk.err" || true
          lap fls
          ;;
        photorec)
          # PhotoRec asks for a folder name prefix; it adds .1, .2, ...
          mkdir -p "$dir/peers/photorec"
          photorec /log /d "$dir/peers/photorec/r" /cmd "$dir/vol/$image" options,search \
            >/dev/null 2>"$dir/peers/photorec.err" </dev/null || true
          mv -f photorec.log "$dir/peers/" 2>/dev/null || true
          lap photorec
          ;;
      esac
    done <"$dir/vol/peers"
    touch "$dir/peers/done"
  fi
  "$SB_PYTHON" "$here/score.py" "$scorer" "$dir"
  lap score
  exit 0
fi

build=$(cd "${1:?usage: run.sh BUILD_DIR [ROW...]}" && pwd)
shift
scan="$build/bench/qm-scan"
[ -x "$scan" ] || { echo "scoreboard: $scan is not built" >&2; exit 1; }
for tool in python3 fls tsk_recover photorec; do
  command -v "$tool" >/dev/null || { echo "scoreboard: $tool is missing (see scripts/packages/)" >&2; exit 1; }
done
out="$build/scoreboard"
mkdir -p "$out/rows"
# The interpreter itself: a version manager's shim costs seconds a call.
SB_PYTHON=$(python3 -c 'import sys; print(sys.executable)') || exit 1
export SB_PYTHON
export SB_CACHE="$out/cache" SB_BUILD="$build"
every=1
if [ $# -gt 0 ]; then
  rows=("$@")
  every=0
else
  rows=()
  for m in "$here"/volumes/*.sh "$here"/sets/*.sh; do rows+=("$(basename "$m" .sh)"); done
fi
# Rows no longer made leave no score behind; a run of some rows scores those.
for d in "$out"/rows/*/; do
  [ -d "$d" ] || continue
  keep=0
  for r in "${rows[@]}"; do [ "$(basename "$d")" = "$r" ] && keep=1; done
  [ $keep -eq 1 ] || { [ $every -eq 1 ] && rm -rf "$d"; } || rm -f "$d/score.tsv" "$d/score-sets.tsv"
done
start=$(date +%s)
# PhotoRec writes its log into the current folder: each row runs in its own.
printf '%s\n' "${rows[@]}" | (cd "$out" && xargs -P "$(nproc)" -I{} \
  bash -c 'mkdir -p "$1/rows/$2" && cd "$1/rows/$2" && exec bash "$0" --row "$1" "$2" "$3"' \
  "$here/run.sh" "$out" {} "$scan")
echo "scoreboard: $(( $(date +%s) - start )) s for ${#rows[@]} rows"
if [ -n "${SB_WRITE_FLOORS:-}" ]; then
  "$SB_PYTHON" "$here/score.py" floors "$out" >"$out/floors.tsv"
  "$SB_PYTHON" "$here/score.py" set-floors "$out" >"$out/floors_sets.tsv"
  echo "scoreboard: today's figures in $out/floors.tsv and $out/floors_sets.tsv"
fi
# The table is kept beside the rows, for a log that shows passing tests' output not.
"$SB_PYTHON" "$here/score.py" table "$out" "$here/floors.tsv" $every "$here/floors_sets.tsv" | tee "$out/table.txt"
exit "${PIPESTATUS[0]}"

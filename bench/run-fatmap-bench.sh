#!/usr/bin/env bash
# Rebuilt FAT volumes' cost: the deep scan of images whose folders the end of scan pieces
# together into a rebuilt FAT32 volume, each against a blank image of the same size in the same
# run (farm-bench --vs: runs taken in turn, the ratio pair by pair, peak memory of each):
#   floppy  a 1.44 MB FAT12 floppy with six folders of files (its folders make a rebuilt volume)
#   fat32   a 40 MiB FAT32 volume whose boot sectors are gone (rebuilt with its found table)
#   bare32  the same with everything before its root gone (rebuilt without a table)
# A rebuilt volume's cluster-type map holds the clusters the volume really has, so each image
# should scan in well under twice the blank image's time and memory. With BEFORE set to the
# scan-image of an earlier build (beside its own Base.dat and Recovery.dat), that build is
# measured the same way after ours.
#
#   bench/run-fatmap-bench.sh [BUILD_DIR] [WORK_DIR]
#   RUNS=7 BEFORE=/path/to/older/scan-image
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
work="${2:-/tmp/vscan-fatmap-bench}"
runs="${RUNS:-7}"
scan="$build/bench/scan-image"
before="${BEFORE:-}"
[ -x "$scan" ] || { echo "build $scan first (cmake --build $build --target scan-image)" >&2; exit 1; }
[ -z "$before" ] || [ -x "$before" ] || { echo "BEFORE=$before is not a program" >&2; exit 1; }
for t in mkfs.fat mmd mcopy farm-bench; do
  command -v "$t" >/dev/null || { echo "missing $t" >&2; exit 1; }
done
export MTOOLS_SKIP_CHECK=1

mkdir -p "$work"
cd "$work"
rm -f ./*.img
for i in 1 2 3; do head -c $((2000 * i)) /dev/urandom >"f$i.bin"; done

mkfs.fat -C floppy.img 1440 >/dev/null
for d in A B C D E F; do
  mmd -i floppy.img "::/$d"
  mcopy -i floppy.img f1.bin f2.bin f3.bin "::/$d/"
done

mkfs.fat -F 32 -s 1 -C fat32.img 40960 >/dev/null
for d in $(seq 0 7); do mmd -i fat32.img "::/d$d"; done
for k in $(seq 0 9); do
  for d in $(seq 0 7); do mcopy -i fat32.img "f$((k % 3 + 1)).bin" "::/d$d/file$k.bin"; done
done
cp fat32.img bare32.img
# The boot sectors and their backups; for bare32 also both tables, up to the root.
dd if=/dev/zero of=fat32.img bs=512 count=12 conv=notrunc status=none
reserved=$(od -An -tu2 -j14 -N2 bare32.img | tr -d ' ')
fats=$(od -An -tu1 -j16 -N1 bare32.img | tr -d ' ')
fatsize=$(od -An -tu4 -j36 -N4 bare32.img | tr -d ' ')
dd if=/dev/zero of=bare32.img bs=512 count=$((reserved + fats * fatsize)) conv=notrunc status=none

for image in floppy fat32 bare32; do
  truncate -s 0 "blank-$image.img"
  truncate -s "$(stat -c %s "$image.img")" "blank-$image.img"
done

measure() {  # LABEL SCAN-IMAGE
  for image in floppy fat32 bare32; do
    echo "== $1: $image.img against blank-$image.img"
    farm-bench -n "$runs" --timeout 600 --vs "$2 $work/blank-$image.img" -- "$2" "$work/$image.img"
  done
}
measure ours "$scan"
[ -z "$before" ] || measure before "$before"

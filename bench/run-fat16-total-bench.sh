#!/usr/bin/env bash
# A FAT16 boot sector whose 32-bit total says far more sectors than its card holds: the deep scan
# of a 16 MiB card of 70 files saying 3.4 billion sectors, against the same card intact, in one
# run (farm-bench --vs: runs taken in turn, the ratio pair by pair). The total is bounded by the
# clusters the table holds and by the device before anything walks the volume, so the damaged
# card should scan in well under three times the intact one's time and memory. With BEFORE set to
# the scan-image of an earlier build (beside its own Base.dat and Recovery.dat), that build is
# measured the same way after ours.
#
#   bench/run-fat16-total-bench.sh [BUILD_DIR] [WORK_DIR]
#   RUNS=7 BEFORE=/path/to/older/scan-image
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
work="${2:-/tmp/vscan-fat16-total-bench}"
runs="${RUNS:-7}"
scan="$build/bench/scan-image"
before="${BEFORE:-}"
[ -x "$scan" ] || { echo "build $scan first (cmake --build $build --target scan-image)" >&2; exit 1; }
[ -z "$before" ] || [ -x "$before" ] || { echo "BEFORE=$before is not a program" >&2; exit 1; }
for t in mkfs.fat mmd mcopy python3 farm-bench; do
  command -v "$t" >/dev/null || { echo "missing $t" >&2; exit 1; }
done
export MTOOLS_SKIP_CHECK=1

mkdir -p "$work"
cd "$work"
rm -rf ./*.img src
mkdir -p src/DOCS src/PICS
for i in $(seq 1 35); do
  head -c $((3000 + i * 2397)) /dev/urandom >"src/DOCS/a$i.bin"
  head -c $((500 + i * 777)) /dev/urandom >"src/PICS/c$i.jpg"
done
mkfs.fat -F 16 -C intact.img 16384 >/dev/null
mcopy -s -i intact.img src/* ::/
cp intact.img huge.img
# No 16-bit total, and a 32-bit one of 3.4 billion sectors.
python3 -c "
import struct
f = open('huge.img', 'r+b')
f.seek(19); f.write(struct.pack('<H', 0))
f.seek(32); f.write(struct.pack('<I', 3400000000))"

measure() {  # LABEL SCAN-IMAGE
  echo "== $1: huge.img against intact.img"
  farm-bench -n "$runs" --timeout 600 --vs "$2 $work/intact.img" -- "$2" "$work/huge.img"
}
measure ours "$scan"
[ -z "$before" ] || measure before "$before"

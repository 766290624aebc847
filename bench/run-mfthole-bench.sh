#!/usr/bin/env bash
# A damaged $MFT run list's cost: the deep scan of a 2 MiB NTFS image of 15 files whose record 0
# names, after the MFT's own run, a hole of 8 Mi clusters (its sizes grown to match), its
# mirror's copy intact. The damaged copy is not taken, so the image should scan in about the time
# and memory of the intact seed image it was made from (a build that walked the hole took minutes
# and most of a gigabyte, and its recovery wrote a 34 GB $MFT: no recovery is run here). Each
# pair runs in turn (farm-bench --vs: the ratio pair by pair, peak memory of each): the damaged
# image against its seed, then against The Sleuth Kit's fls listing the seed as a peer's
# yardstick (fls does not read the damaged image at all). With BEFORE set to the scan-image of an
# earlier build (beside its own Base.dat and Recovery.dat), that build is measured the same way
# after ours; give it RUNS=1.
#
#   bench/run-mfthole-bench.sh [BUILD_DIR] [WORK_DIR]
#   RUNS=5 BEFORE=/path/to/older/scan-image
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
work="${2:-/tmp/vscan-mfthole-bench}"
runs="${RUNS:-5}"
scan="$build/bench/scan-image"
before="${BEFORE:-}"
[ -x "$scan" ] || { echo "build $scan first (cmake --build $build --target scan-image)" >&2; exit 1; }
[ -z "$before" ] || [ -x "$before" ] || { echo "BEFORE=$before is not a program" >&2; exit 1; }
for t in mkntfs ntfscp fls python3 farm-bench; do
  command -v "$t" >/dev/null || { echo "missing $t" >&2; exit 1; }
done

mkdir -p "$work"
cd "$work"
rm -rf ./*.img ./src
mkdir src
truncate -s 2M seed.img
mkntfs -F -f -q -L seed seed.img >/dev/null 2>&1
for i in $(seq 1 15); do
  head -c $((3000 + i * 1000)) /dev/urandom >"src/f$i.bin"
  ntfscp -q seed.img "src/f$i.bin" "f$i.bin"
done

# Record 0's $DATA: its run list becomes the MFT's own run followed by the hole, and its sizes
# and last VCN grow to cover the hole, so that nothing cuts it off.
python3 - seed.img hole.img <<'EOF'
import struct, sys
d = bytearray(open(sys.argv[1], 'rb').read())
cluster = d[13] * struct.unpack_from('<H', d, 11)[0]
record = struct.unpack_from('<Q', d, 48)[0] * cluster
pos = record + struct.unpack_from('<H', d, record + 20)[0]
while struct.unpack_from('<I', d, pos)[0] != 0x80:
    pos += struct.unpack_from('<I', d, pos + 4)[0]
runs = pos + struct.unpack_from('<H', d, pos + 32)[0]
head = d[runs]
own = bytes(d[runs:runs + 1 + (head & 15) + (head >> 4)])
clusters = int.from_bytes(own[1:1 + (head & 15)], 'little')
hole = 0x7FFFFF
new = own + bytes([0x03]) + hole.to_bytes(3, 'little') + b'\0'
assert len(new) <= struct.unpack_from('<I', d, pos + 4)[0] - (runs - pos), 'no room for the hole'
d[runs:runs + len(new)] = new
size = (clusters + hole) * cluster
struct.pack_into('<Q', d, pos + 24, clusters + hole - 1)
struct.pack_into('<QQQ', d, pos + 40, size, size, size)
open(sys.argv[2], 'wb').write(d)
EOF

measure() {  # LABEL SCAN-IMAGE
  echo "== $1: hole.img against seed.img"
  farm-bench -n "$runs" --timeout 3600 --vs "$2 $work/seed.img" -- "$2" "$work/hole.img"
  echo "== $1: hole.img against fls -r seed.img"
  farm-bench -n "$runs" --timeout 3600 --vs "fls -r $work/seed.img" -- "$2" "$work/hole.img"
}
measure ours "$scan"
[ -z "$before" ] || measure before "$before"

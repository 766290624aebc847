#!/usr/bin/env bash
# An image that holds no data for some sectors, scanned without a list of them it can use: its
# sectors of zeros are read with their blocks and counted as sectors it may lack, never failed one
# by one, so its scan should take at most 1.5 times the scan of the same image with its own list.
# An empty FAT32 card image (1 GiB unless SIZE says otherwise) without a trailer, one sector of it
# listed: A is the image beside a list that cannot be used, B the same image beside its own list
# (tied to it by a digest of its whole content). farm-bench --vs gives A/B pair by pair; each log
# must say the image's sectors of zeros were counted and no volume was unreadable.
#
#   bench/run-unlisted-image-bench.sh [BUILD_DIR] [WORK_DIR]
#   RUNS=5 SIZE=4G
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
work="${2:-/tmp/vscan-unlisted-bench}"
runs="${RUNS:-5}"
scan="$build/bench/scan-image"
[ -x "$scan" ] || { echo "build $scan first (cmake --build $build --target scan-image)" >&2; exit 1; }
for t in mkfs.fat python3 farm-bench; do
  command -v "$t" >/dev/null || { echo "missing $t" >&2; exit 1; }
done

mkdir -p "$work"
cd "$work"
rm -rf listed unlisted ./*.log
mkdir listed unlisted
truncate -s "${SIZE:-1G}" listed/card.img
mkfs.fat -F 32 listed/card.img >/dev/null
ln listed/card.img unlisted/card.img
# Its own list: sector 100 (in the reserved sectors, zeros) holds no data.
python3 - listed/card.img <<'PY'
import hashlib, os, struct, sys
path = sys.argv[1]
h = hashlib.sha256()
with open(path, 'rb') as f:
    for piece in iter(lambda: f.read(1 << 23), b''):
        h.update(piece)
spans = [(100, 1)]
listed = hashlib.sha256(b''.join(struct.pack('<QQ', a, n) for a, n in spans)).hexdigest()[:32]
with open(path + '.unread', 'w') as out:
    out.write('# Sectors this image holds no data for (zeros in the image): first sector, count\n')
    out.write('unread-list 3\n')
    out.write('image %d bytes, no trailer, content %s, unread 1 sectors, list %s\n'
              % (os.path.getsize(path), h.hexdigest()[:32], listed))
    out.write(''.join('%d %d\n' % s for s in spans))
PY
printf '# a list that cannot be used\nunread-list 3\nnot a list\n' >unlisted/card.img.unread

farm-bench -n "$runs" --timeout 3600 \
  --vs "sh -c 'exec $scan listed/card.img >>$work/listed.log 2>&1'" \
  -- sh -c "exec $scan unlisted/card.img >>$work/unlisted.log 2>&1"
grep -q '^sectors the image may lack: [0-9]' unlisted.log || { echo "the unlisted image's zeros were not counted" >&2; exit 1; }
grep -q '^unreadable volumes: 0,' unlisted.log || { echo "a volume of the unlisted image was called unreadable" >&2; exit 1; }
grep -q '^unreadable volumes: 0,' listed.log || { echo "a volume of the listed image was called unreadable" >&2; exit 1; }
echo "both logs: $work/listed.log $work/unlisted.log"

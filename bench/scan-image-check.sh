#!/bin/bash
# The headless scan tool end to end: its command line and exit status, recovery into a folder it
# creates, the device image, and the video modes on fragmented ffmpeg videos. Every recovered
# file is compared byte for byte with the original.
#   bench/scan-image-check.sh SCAN_IMAGE_BINARY [WORK_DIR [READLOSS_LIBRARY]]
set -uo pipefail
BIN=$(readlink -f "$1")
WORK=${2:-$(mktemp -d /tmp/scan-image-check.XXXXXX)}
READLOSS=${3:+$(readlink -f "$3")}
mkdir -p "$WORK" && cd "$WORK" || exit 1
export MTOOLS_SKIP_CHECK=1
fails=0
check() {  # what expected actual
  if [ "$2" = "$3" ]; then echo "ok   $1"; else echo "FAIL $1: expected $2, got $3"; fails=$((fails + 1)); fi
}
# Whether a file with exactly the bytes of $1 is somewhere under $2.
recovered() {
  local want
  want=$(sha256sum < "$1" | cut -d' ' -f1)
  find "$2" -type f -exec sha256sum {} + 2>/dev/null | cut -d' ' -f1 | grep -qx "$want" && echo yes || echo no
}

"$BIN" --bogus > /dev/null 2>&1; check "unknown argument refused" 2 $?
"$BIN" fat.img --recover out/x --read-errors bogus > /dev/null 2>&1; check "unknown read-error choice refused" 2 $?
"$BIN" --help > /dev/null 2>&1; check "--help" 0 $?
"$BIN" "$WORK" > /dev/null 2>&1; check "a folder as the source fails" 1 $?

# FAT32 made by mtools: live files, and deleted files fragmented around live ones.
rm -rf fat out && mkdir -p fat/src && rm -f fat.img
mkfs.fat -F 32 -s 1 -C fat.img 40960 > /dev/null
for i in $(seq 10 69); do head -c 400 /dev/urandom > "fat/src/g$i.bin"; done
mcopy -i fat.img fat/src/g*.bin ::/
for i in $(seq 11 2 69); do mdel -i fat.img "::/g$i.bin"; done
# Back at cluster 2, mtools fills the gaps between the live files.
printf '\x02\x00\x00\x00' | dd of=fat.img bs=1 seek=$((512 + 0x1EC)) conv=notrunc 2> /dev/null
head -c 5000 /dev/urandom > fat/src/fragone.bin
head -c 4700 /dev/urandom > fat/src/fragtwo.bin
mcopy -i fat.img fat/src/fragone.bin fat/src/fragtwo.bin ::/
mdel -i fat.img ::/fragone.bin ::/fragtwo.bin
# The deleted small files' clusters went to the fragmented two, made after them: those files are
# overwritten and would fail every run. Their entries are wiped, so the image lists what it can
# give back whole.
python3 - fat.img << 'EOF'
import re, struct, sys
f = open(sys.argv[1], 'r+b')
b = f.read(512)
res, nfats = struct.unpack_from('<HB', b, 14)
fatsz, root = struct.unpack_from('<I', b, 36)[0], struct.unpack_from('<I', b, 44)[0]
data = (res + nfats * fatsz) * 512
c = root
while 2 <= c < 0x0FFFFFF8:
    f.seek(data + (c - 2) * 512)
    d = bytearray(f.read(512))
    for at in range(0, 512, 32):
        e = d[at:at + 32]
        if e[0] != 0xE5:
            continue
        if e[11] == 0x0F:
            odd = re.match(r'g(\d\d)\.bin', bytes(e[1:11] + e[14:26] + e[28:32]).decode('utf-16-le', 'replace'))
        else:
            odd = re.fullmatch(rb'(\d\d)     BIN', bytes(e[1:11]))
        if odd and int(odd.group(1)) % 2 == 1:
            d[at + 1:at + 32] = bytes(31)
    f.seek(data + (c - 2) * 512)
    f.write(d)
    f.seek(res * 512 + 4 * c)
    c = struct.unpack('<I', f.read(4))[0] & 0x0FFFFFFF
EOF

touch a-file
"$BIN" fat.img --recover a-file > /dev/null 2>&1; check "--recover into a file fails" 1 $?
"$BIN" fat.img --recover out/fat/new > log-fat.txt 2>&1; check "--recover into a new folder" 0 $?
missing=0
for f in fat/src/*.bin; do
  n=${f##*/g}; n=${n%.bin}
  # The deleted small files' clusters were reused: only the live ones and the fragmented two count.
  if [[ $f == *frag* ]] || [ $((n % 2)) -eq 0 ]; then
    [ "$(recovered "$f" out/fat/new)" = yes ] || missing=$((missing + 1))
  fi
done
check "FAT32 live and fragmented deleted files byte for byte" 0 $missing

# Under a file-size limit of 4 KiB (as a target that takes no larger file), the two larger files
# fail: the run fails, names them with the reason, lists them beside the others, and its counts
# add up to the files it had to write. The log goes through a pipe, which the limit spares.
rm -rf out/limit
(ulimit -f 4 && exec "$BIN" fat.img --recover out/limit) 2>&1 | cat > log-limit.txt
check "a file over the target's size limit fails the run" 1 "${PIPESTATUS[0]}"
# (Deleted: their names lost the first character.)
for f in ragone.bin ragtwo.bin; do
  check "$f named with its reason" yes \
    "$(grep -qP "^not written: too large for the target\t.*$f$" log-limit.txt && echo yes || echo no)"
done
check "the list of what was not written" 2 "$(find out/limit -name 'Not recovered.txt' -exec cat {} + | wc -l)"
# Each file in one count: written, damaged, not confirmed, failed, left out, not reached.
adds_up() {  # log
  sed -nE 's/^recovered: written ([0-9]+), damaged ([0-9]+), not confirmed ([0-9]+), failed ([0-9]+), .* left out ([0-9]+), not reached ([0-9]+) of ([0-9]+) checked.*/\1 \2 \3 \4 \5 \6 \7/p' "$1" |
    awk '{ print ($1 + $2 + $3 + $4 + $5 + $6 == $7 && $7 > 0) ? "yes" : "no" }'
}
check "written + failed + left out = checked" yes "$(adds_up log-limit.txt)"

# A target that takes the files but reports an error when asked to store them (every flush fails,
# as a card that reports write errors after the data was handed over): the files stay under their
# names and are told as written but not confirmed, each by name and in the list; the run fails.
if command -v strace > /dev/null; then
  untraced=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
  rm -rf out/unflushed
  ASAN_OPTIONS=$untraced strace -f -o /dev/null -e trace=syncfs -e inject=syncfs:error=EIO \
    "$BIN" fat.img --recover out/unflushed > log-unflushed.txt 2>&1
  check "a target that never confirms storing fails the run" 1 $?
  told=$(grep -c '^not confirmed: ' log-unflushed.txt)
  check "every written file is told as not confirmed" yes \
    "$([ "$told" -gt 0 ] && [ "$told" -eq "$(find out/unflushed -type f ! -name 'Not recovered.txt' | wc -l)" ] && echo yes || echo no)"
  check "told as written but not confirmed" yes \
    "$(grep -q "^$told files were written but the target did not confirm they were stored" log-unflushed.txt && echo yes || echo no)"
  check "nothing told as not written" 0 "$(grep -c '^not written: ' log-unflushed.txt)"
  check "the unconfirmed files' bytes counted" yes \
    "$(grep -qE '^recovered: .*, bytes not confirmed [1-9]' log-unflushed.txt && echo yes || echo no)"
  check "the unconfirmed files in the list" "$told" \
    "$(find out/unflushed -name 'Not recovered.txt' -exec cat {} + | grep -c 'did not confirm')"
  check "unconfirmed counts add up" yes "$(adds_up log-unflushed.txt)"
  missing=0
  for f in fat/src/g*.bin; do
    n=${f##*/g}; n=${n%.bin}
    [ $((n % 2)) -eq 0 ] && [ "$(recovered "$f" out/unflushed)" = no ] && missing=$((missing + 1))
  done
  check "the unconfirmed files are there byte for byte" 0 $missing
  # Only the last flush fails: the files were confirmed before it, none is counted, the run fails.
  rm -rf out/flushes out/lastflush
  ASAN_OPTIONS=$untraced strace -f -o syncfs.trace -e trace=syncfs "$BIN" fat.img --recover out/flushes > /dev/null 2>&1
  last=$(grep -c 'syncfs(' syncfs.trace)
  ASAN_OPTIONS=$untraced strace -f -o /dev/null -e trace=syncfs -e "inject=syncfs:error=EIO:when=$last" \
    "$BIN" fat.img --recover out/lastflush > log-lastflush.txt 2>&1
  check "a failed last flush fails the run" 1 $?
  check "a failed last flush counts no file unconfirmed" yes \
    "$(grep -q '^recovered: .*, not confirmed 0, failed 0, .*(flush failed)' log-lastflush.txt && echo yes || echo no)"
  check "a failed last flush is told as after the files were stored" yes \
    "$(grep -q '^The target reported an error while storing data after it had confirmed' log-lastflush.txt && echo yes || echo no)"
else
  echo "skip failing flushes: strace missing"
fi

# A live file whose chain breaks in both tables: kept as damaged, listed by name and counted
# apart from the failed files.
rm -rf broken.img out/broken && cp fat.img broken.img
head -c 3000 /dev/urandom > fat/src/broken.bin
mcopy -i broken.img fat/src/broken.bin ::/BROKEN.BIN
python3 - broken.img << 'EOF'
import struct, sys
f = open(sys.argv[1], 'r+b')
b = f.read(512)
bps, spc, res, nfats = struct.unpack_from('<HBHB', b, 11)
fatsz, root = struct.unpack_from('<II', b, 36)
data = (res + nfats * fatsz) * bps
f.seek(data + (root - 2) * spc * bps)
d = f.read(spc * bps * 64)
for at in range(0, len(d), 32):
    if d[at:at + 11] == b'BROKEN  BIN':
        first = struct.unpack_from('<H', d, at + 20)[0] << 16 | struct.unpack_from('<H', d, at + 26)[0]
        for i in range(nfats):  # its first cluster now ends the chain early: free in both tables
            f.seek((res + i * fatsz) * bps + 4 * first)
            f.write(b'\0\0\0\0')
EOF
"$BIN" broken.img --recover out/broken > log-broken.txt 2>&1
check "a damaged file fails the run" 1 $?
check "the damaged file is listed by name" yes \
  "$(grep -qi '^damaged: .*/broken (damaged)\.bin$' log-broken.txt && [ -n "$(find out/broken -iname 'broken (damaged).bin')" ] && echo yes || echo no)"
check "the damaged file is counted apart from the failed" yes \
  "$(grep -q '^recovered: written [0-9]*, damaged 1, not confirmed 0, failed [0-9]*,' log-broken.txt && echo yes || echo no)"
# The new file was written over deleted small files' clusters: those fail as overwritten, and
# nothing else fails.
check "the deleted files under the new file fail as overwritten" 0 \
  "$(grep '^not written: ' log-broken.txt | grep -vc '^not written: overwritten: ')"
check "damaged counts add up" yes "$(adds_up log-broken.txt)"
rm -f broken.img

# Live files of many types fragmented over deleted files' clusters, their chains zeroed in both
# tables (chains.img), and live files whose chains are zeroed over deleted files' clusters or
# another live file's piece (guesses.img): under every read-error choice none comes back under its
# own name with other bytes, a damaged one holds only its own bytes before its break (then zeros;
# under keep a guess of a type without a check is written whole), and the line counts broken
# chains, not unreadable sectors. Skipped where the tools that make the fixture are missing.
if command -v convert > /dev/null && command -v ffmpeg > /dev/null && command -v zip > /dev/null; then
  rm -rf chains && bash "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/../tests/fixtures/make_broken_chains.sh" chains > /dev/null
  for set in chains:src:10 guesses:guess:11; do
    IFS=: read -r img src broken <<< "$set"
    for m in skip keep zeros; do
      rm -rf "out/$img-$m"
      "$BIN" "chains/$img.img" --recover "out/$img-$m" --read-errors "$m" > "log-$img-$m.txt" 2>&1
      wrong=0
      for f in chains/$src/*; do
        n=${f##*/}
        while IFS= read -r -d '' got; do
          cmp -s "$got" "$f" || wrong=$((wrong + 1))
        done < <(find "out/$img-$m" -type f -name "$n" -print0)
        while IFS= read -r -d '' got; do
          python3 -c "
import sys; g = open(sys.argv[1], 'rb').read(); w = open(sys.argv[2], 'rb').read()
n = 0
while n < len(g) and n < len(w) and g[n] == w[n]: n += 1
whole = sys.argv[3] == 'guesses' and sys.argv[4] == 'keep'
sys.exit(0 if len(g) <= len(w) and (n >= 512 if whole else not g[n:].strip(b'\\0')) else 1)" "$got" "$f" "$img" "$m" ||
            wrong=$((wrong + 1))
        done < <(find "out/$img-$m" -type f -name "${n%.*} (damaged).${n##*.}" -print0)
      done
      check "$img, $m: no file with another file's bytes" 0 $wrong
      check "$img, $m: told as broken chains, no sector unreadable" yes \
        "$(grep -q "^recovered: .*, unreadable sectors 0, broken chains $broken" "log-$img-$m.txt" && echo yes || echo no)"
    done
  done
else
  echo "skip broken chains: convert, ffmpeg or zip missing"
fi

# A FAT16 volume whose boot sector is zeroed: rebuilt from its tables and root folder, every
# file back whole. With its root folder wiped too nothing places it: the run says so and fails.
rm -rf fat16 out/fat16* && mkdir -p fat16/src/SUB
for i in $(seq 1 12); do head -c $((900 + i * 613)) /dev/urandom > "fat16/src/SUB/f$i.bin"; done
mkfs.fat -F 16 -C fat16/vol.img 12288 > /dev/null && mcopy -s -i fat16/vol.img fat16/src/SUB ::/
# The root folder follows the reserved sectors and the two tables.
root=$(($(od -An -tu2 -j14 -N2 fat16/vol.img) + 2 * $(od -An -tu2 -j22 -N2 fat16/vol.img)))
dd if=/dev/zero of=fat16/vol.img bs=512 count=1 conv=notrunc 2> /dev/null
"$BIN" fat16/vol.img --recover out/fat16 > log-fat16.txt 2>&1; check "FAT16 without its boot sector" 0 $?
missing=0
for f in fat16/src/SUB/*; do [ "$(recovered "$f" out/fat16)" = yes ] || missing=$((missing + 1)); done
check "FAT16 without its boot sector: every file back" 0 $missing
dd if=/dev/zero of=fat16/vol.img bs=512 count=1 conv=notrunc seek=$root 2> /dev/null
"$BIN" fat16/vol.img --recover out/fat16-root > log-fat16-root.txt 2>&1; check "FAT16 not placed fails" 1 $?
check "FAT16 not placed is told" yes \
  "$(grep -q 'lost FAT volumes not listed: 1' log-fat16-root.txt && echo yes || echo no)"
rm -rf fat16

# A loop device detached during the scan, as a USB disk pulled by accident. The kernel lets the
# device go when its last opener closes it: we hold it until the scan is reading, so it goes as
# the scan's reader lets go of it. The run fails, says the source was lost, and writes nothing.
# Skipped where loop devices cannot be made.
cp fat.img lost.img && truncate -s 512M lost.img
if loop=$(losetup -f --show lost.img 2> /dev/null); then
  rm -rf out/lost
  exec {hold}< "$loop"
  losetup -d "$loop"
  "$BIN" "$loop" --recover out/lost > log-lost.txt 2>&1 {hold}<&- &
  pid=$!
  # Reading has begun once the tool has read more than its configuration.
  while kill -0 "$pid" 2> /dev/null && [ "$(awk '/^rchar/ {print $2}' "/proc/$pid/io" 2> /dev/null || echo 0)" -lt $((24 << 20)) ]; do
    sleep 0.01
  done
  exec {hold}<&-
  wait "$pid"; check "a source detached during the scan fails" 1 $?
  check "the lost source is told" yes "$(grep -q '^source lost: yes' log-lost.txt && echo yes || echo no)"
  check "nothing written from a lost source" 0 "$(find out/lost -type f 2> /dev/null | wc -l)"
else
  echo "skip lost source: no loop device"
fi
# A signal during the scan: the recovery folder is made only once there is something to write.
cp fat.img sig.img && truncate -s 512M sig.img
rm -rf out/sig
"$BIN" sig.img --recover out/sig/new > log-sig.txt 2>&1 &
pid=$!
while kill -0 "$pid" 2> /dev/null && [ "$(awk '/^rchar/ {print $2}' "/proc/$pid/io" 2> /dev/null || echo 0)" -lt $((24 << 20)) ]; do
  sleep 0.01
done
kill -STOP "$pid" 2> /dev/null
check "no recovery folder while the scan runs" no "$([ -e out/sig ] && echo yes || echo no)"
kill -TERM "$pid" 2> /dev/null
kill -CONT "$pid" 2> /dev/null
wait "$pid"
check "a signal during the scan leaves no recovery folder" no "$([ -e out/sig ] && echo yes || echo no)"
rm -f sig.img
# An image file cut short while it is imaged, as a medium lost mid-copy: the tool is held still
# once it reads, the file is cut, and it goes on. The image keeps what was read, and the end says
# the image is not complete and where the medium went, never that it is finished.
rm -rf img-lost
"$BIN" lost.img --mode image img-lost > log-img-lost.txt 2>&1 &
pid=$!
while kill -0 "$pid" 2> /dev/null && [ "$(awk '/^rchar/ {print $2}' "/proc/$pid/io" 2> /dev/null || echo 0)" -lt $((24 << 20)) ]; do
  sleep 0.01
done
kill -STOP "$pid" 2> /dev/null
truncate -s 0 lost.img
kill -CONT "$pid" 2> /dev/null
wait "$pid"; check "an image whose source was lost fails" 1 $?
check "the lost image says where" yes \
  "$(grep -q '^The image is not complete: the medium was lost at' log-img-lost.txt && echo yes || echo no)"
check "the lost image is not called finished" no \
  "$(grep -q 'The image is finished' log-img-lost.txt && echo yes || echo no)"
check "the lost image is kept" yes "$([ -s img-lost/Disk.img ] && echo yes || echo no)"
rm -f lost.img

# A medium whose reads fail with ENODEV (gone) after 18 MiB, imaged: the image holds every sector
# read before the loss, byte for byte, then its trailer with that size. Scanned and recovered, it
# fails (a folder made last lies past the loss), yet every file lying wholly in the image comes
# back exact, and no file is written under its own name with bytes the image does not hold.
if [ -n "$READLOSS" ]; then
  rm -rf gone && mkdir -p gone/src
  for i in $(seq 10 21); do head -c 2621440 /dev/urandom > "gone/src/f$i.bin"; done
  head -c 300000 /dev/urandom > gone/src/late.bin
  mkfs.fat -F 32 -s 1 -C gone/fat.img 40960 > /dev/null 2>&1
  mcopy -i gone/fat.img gone/src/f*.bin ::/
  mmd -i gone/fat.img ::/later && mcopy -i gone/fat.img gone/src/late.bin ::/later/
  lose() {  # bytes image-folder log
    READLOSS_PATH=gone/fat.img READLOSS_AFTER=$1 LD_PRELOAD=$READLOSS \
      ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 \
      "$BIN" gone/fat.img --mode image "$2" > "$3" 2>&1
  }
  lose $((18 << 20)) gone/img log-gone-image.txt
  check "an image of a medium gone mid-copy fails" 1 $?
  data=$(($(stat -c %s gone/img/Disk.img 2> /dev/null || echo 512) - 512))
  check "it keeps what was read in the block where the medium went" yes \
    "$([ $data -gt $((16 << 20)) ] && [ $data -le $((18 << 20)) ] && echo yes || echo "no ($data)")"
  cmp -s -n "$data" gone/fat.img gone/img/Disk.img; check "what it holds is the medium's, byte for byte" 0 $?
  check "its trailer gives no success rate" no "$(tail -c 512 gone/img/Disk.img | grep -qa 'Success Rate' && echo yes || echo no)"
  check "its trailer and the end message give its size" yes \
    "$(tail -c 512 gone/img/Disk.img | grep -qa "Image: $data bytes" && grep -q "holds $data bytes of data" log-gone-image.txt && echo yes || echo no)"
  "$BIN" gone/img/Disk.img --recover out/gone > log-gone.txt 2>&1
  check "a scan of it and its recovery fail" 1 $?
  check "the folder past the loss could not be read" yes \
    "$(grep -q 'unreadable folder sectors: [1-9]' log-gone.txt && echo yes || echo no)"
  # Where each file lies in the medium (mcopy wrote each one contiguous).
  python3 - gone/fat.img gone/src > gone/extents << 'PY'
import os, sys
image = open(sys.argv[1], 'rb').read()
for name in sorted(os.listdir(sys.argv[2])):
    data = open(os.path.join(sys.argv[2], name), 'rb').read()
    at = image.find(data[:4096])
    assert at >= 0 and image[at:at + len(data)] == data, name
    print(name, at, at + len(data))
PY
  inside=0 whole=0 wrong=0 across=0 damaged=0
  while read -r name start end; do
    own=$(find out/gone -type f -name "$name" | head -1)
    if [ "$end" -le "$data" ]; then
      inside=$((inside + 1))
      [ -n "$own" ] && cmp -s "gone/src/$name" "$own" && whole=$((whole + 1))
    else
      [ -n "$own" ] && wrong=$((wrong + 1))
      [ "$start" -lt "$data" ] && across=$((across + 1))
    fi
    [ -n "$(find out/gone -type f -name "${name%.bin} (damaged).bin")" ] && damaged=$((damaged + 1))
  done < gone/extents
  check "files lying wholly in the image, at least 6" yes "$([ $inside -ge 6 ] && echo yes || echo no)"
  check "every file lying wholly in the image exact" "$inside" $whole
  check "no file under its own name with bytes never read" 0 $wrong
  check "the file across the loss damaged" $across $damaged
  check "only the exact ones counted written" $inside "$(sed -nE 's/^recovered: written ([0-9]+),.*/\1/p' log-gone.txt)"
  # Lost before anything was read: the image is its trailer alone, and says so, as does its scan.
  lose 0 gone/none log-gone-none.txt
  check "an image of nothing fails" 1 $?
  check "an image of nothing is its trailer alone" 512 "$(stat -c %s gone/none/Disk.img 2> /dev/null)"
  check "an image of nothing says so" yes "$(grep -q '^The image holds no data' log-gone-none.txt && echo yes || echo no)"
  "$BIN" gone/none/Disk.img > log-gone-none-scan.txt 2>&1
  check "a scan of an image of nothing fails" 1 $?
  check "a scan of an image of nothing says so" yes \
    "$(grep -q "holds no data" log-gone-none-scan.txt && ! grep -q 'size of the device' log-gone-none-scan.txt && echo yes || echo no)"
else
  echo "skip a medium gone mid-copy: no read-loss library"
fi

# Lists of unread sectors beside a user's own image (no trailer) of the same name: one that names
# another image, an earlier build's, and one that names a length alone are not used and are told;
# as anything under the list's name may stand for sectors the image lacks, any sector of zeros may
# be one and the run fails, but every file with data in every sector comes back. One tied to this
# image by its content with a line that does not parse is told the same way.
cp fat.img own.img
listed() {  # list-text log out
  printf "$1" > own.img.unread
  rm -rf "$3"
  "$BIN" own.img --recover "$3" > "$2" 2>&1
}
live_missing() {  # folder
  local missing=0
  for f in fat/src/g*.bin; do
    n=${f##*/g}; n=${n%.bin}
    [ $((n % 2)) -eq 0 ] && [ "$(recovered "$f" "$1")" = no ] && missing=$((missing + 1))
  done
  echo $missing
}
listed "# x\nunread-list 2\nimage 123 bytes, mark 00000000000000ab\n0 40960\n" log-stale.txt out/stale
check "a list naming another image: the run fails" 1 $?
check "a list naming another image is told" yes "$(grep -q 'it is not this image' log-stale.txt && echo yes || echo no)"
check "a list naming another image is not used: every live file back" 0 "$(live_missing out/stale)"
listed "# x\n0 -1\n" log-earlier.txt out/earlier
check "an earlier build's list beside an image without a trailer: not used, told" 1:yes \
  "$?:$(grep -q 'it is not this image' log-earlier.txt && echo yes || echo no)"
listed "# x\nunread-list 2\nimage $(stat -c %s own.img) bytes, no trailer\n100 2\n" log-length.txt out/length
check "a list naming a length alone: not used, told" 1:yes \
  "$?:$(grep -q 'it is not this image' log-length.txt && echo yes || echo no)"
check "a list naming a length alone is not used: every live file back" 0 "$(live_missing out/length)"
# Its content ties a list to an image without a trailer: the digest of all of it.
content=$(sha256sum < own.img | cut -c1-32)
listed "# x\nunread-list 3\nimage $(stat -c %s own.img) bytes, no trailer, content $content, unread 2 sectors, list 0123456789abcdef0123456789abcdef\n100 2\n0 -1\n" \
  log-badline.txt out/badline
check "a list with a line that does not parse fails the run" 1 $?
check "a list with a line that does not parse is told" yes \
  "$(grep -q 'line 5 cannot be read' log-badline.txt && grep -q 'holds no data for 2 sectors' log-badline.txt && echo yes || echo no)"
check "an image whose list cannot be read is still scanned" yes \
  "$(grep -q '^state: 3 (finished)' log-badline.txt && echo yes || echo no)"
rm -f own.img own.img.unread

# The image of a medium with a sector that does not read (inside a live file), with its list
# missing, another image's, altered, another version, or something else under its name: every
# scan of it fails and says how many sectors it holds no data for, and the file with the sector
# never read never comes back under its own name. With its own list it is damaged all the same.
if [ -n "$READLOSS" ]; then
  hurt=fat/src/g20.bin
  badsec=$(python3 -c "import sys; print(open('fat.img','rb').read().find(open('$hurt','rb').read()) // 512)")
  image_bad() {  # sector folder
    rm -rf "$2"
    READLOSS_PATH=fat.img READLOSS_BAD_SECTOR=$1 LD_PRELOAD=$READLOSS \
      ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 \
      "$BIN" fat.img --mode image "$2" > "$2.log" 2>&1
  }
  image_bad "$badsec" bad
  check "an image of a medium with a sector that does not read fails" 1 $?
  check "its list names the sector" yes "$(grep -qx "$badsec 1" bad/Disk.img.unread && echo yes || echo no)"
  image_bad $((badsec + 40)) bad-other
  cp bad/Disk.img.unread bad-own.unread
  for variant in own missing other mark line version folder pipe zero; do
    rm -rf bad/Disk.img.unread
    case $variant in
      own) cp bad-own.unread bad/Disk.img.unread ;;
      other) cp bad-other/Disk.img.unread bad/Disk.img.unread ;;
      mark) python3 -c "import re, sys; t = open('bad-own.unread').read(); m = re.search(r'mark [0-9a-f]{15}(.)', t)
sys.stdout.write(t[:m.end(1) - 1] + ('1' if m.group(1) != '1' else '2') + t[m.end(1):])" > bad/Disk.img.unread ;;
      line) grep -vx "$badsec 1" bad-own.unread > bad/Disk.img.unread ;;
      version) sed 's/^unread-list [0-9]*$/unread-list 9/' bad-own.unread > bad/Disk.img.unread ;;
      folder) mkdir bad/Disk.img.unread ;;
      pipe) mkfifo bad/Disk.img.unread ;;
      zero) ln -s /dev/zero bad/Disk.img.unread ;;
    esac
    rm -rf "out/bad-$variant"
    "$BIN" bad/Disk.img --recover "out/bad-$variant" > "log-bad-$variant.txt" 2>&1
    check "the image with its list $variant: the run fails" 1 $?
    check "the image with its list $variant: the file never read whole is not under its own name" "" \
      "$(find "out/bad-$variant" -name "${hurt##*/}" 2> /dev/null)"
    if [ $variant = own ]; then
      check "the image with its own list: nothing said of a missing list" no \
        "$(grep -q 'holds no data for' "log-bad-$variant.txt" && echo yes || echo no)"
    else
      check "the image with its list $variant: told, with the count" yes \
        "$(grep -qE 'holds no data for 1 sector[^s]' "log-bad-$variant.txt" &&
          grep -qE '^sectors without data, not listed: 1 sector( |$)' "log-bad-$variant.txt" && echo yes || echo no)"
      check "the image with its list $variant: its zeros counted as sectors it may lack, no volume unreadable" yes \
        "$(grep -q '^sectors the image may lack: [0-9]' "log-bad-$variant.txt" &&
          grep -q '^unreadable volumes: 0,' "log-bad-$variant.txt" && echo yes || echo no)"
    fi
  done
else
  echo "skip an image of a medium with a sector that does not read: no read-loss library"
fi

# A medium every read of which fails, and one with 40 sectors that do not read: the first ends as
# a failed scan that says nothing could be read (never an empty result passed as found), the
# second tells its sectors and counts its read success in sectors (99%, not a failed block's 93%).
if [ -n "$READLOSS" ]; then
  sectors=$(( $(stat -c %s fat.img) / 512 ))
  read_bad() {  # first count log
    READLOSS_PATH=fat.img READLOSS_BAD_SECTOR=$1 READLOSS_BAD_COUNT=$2 LD_PRELOAD=$READLOSS \
      ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 \
      "$BIN" fat.img --recover "out/$3" > "$3.txt" 2>&1
  }
  rm -rf out/dead out/forty
  read_bad 0 "$sectors" dead
  check "a medium nothing of which reads: the run fails" 1 $?
  check "a medium nothing of which reads: said so" yes \
    "$(grep -q '^Nothing could be read from' dead.txt && grep -q '^the source could not be read' dead.txt &&
      echo yes || echo no)"
  read_bad 5000 40 forty
  check "a medium with 40 sectors that do not read: not said to be unreadable" no \
    "$(grep -q 'the source could not be read' forty.txt && echo yes || echo no)"
  check "a medium with 40 sectors that do not read: told" yes \
    "$(grep -q '^40 sectors .* could not be read during the scan' forty.txt && echo yes || echo no)"
else
  echo "skip a medium nothing of which reads: no read-loss library"
fi

# A medium rewritten in place while its files are recovered: an image file, and the backing file of
# a read-only loop device. Over it goes another volume of the same layout (serial, names, sizes;
# other bytes) once the first file has its name; setting each file's times is slowed down (strace) so
# that the recovery is still going then. The run fails as a lost source, and no file holds the other
# volume's bytes.
same_layout() {  # image folder
  rm -rf "$1" "$2" && mkdir -p "$2"
  mkfs.fat -F 16 -i 1234ABCD -C "$1" 16384 > /dev/null
  for i in $(seq 10 49); do head -c 20000 /dev/urandom > "$2/r$i.bin"; done
  mcopy -i "$1" "$2"/r*.bin ::/
}
if command -v strace > /dev/null; then
  same_layout first.img first && same_layout second.img second
  for kind in file loop; do
    cp first.img inplace.img
    src=inplace.img
    if [ $kind = loop ]; then
      if ! src=$(losetup -r -f --show inplace.img 2> /dev/null); then
        echo "skip rewritten loop device: no loop device"
        continue
      fi
    fi
    rm -rf "out/inplace-$kind"
    ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 strace -f -o /dev/null -e trace=utimensat -e inject=utimensat:delay_exit=100000 \
      "$BIN" "$src" --recover "out/inplace-$kind" > "log-inplace-$kind.txt" 2>&1 &
    pid=$!
    until [ -n "$(find "out/inplace-$kind" -type f -iname 'r*.bin' 2> /dev/null | head -1)" ] || ! kill -0 "$pid" 2> /dev/null; do
      sleep 0.01
    done
    dd if=second.img of=inplace.img conv=notrunc status=none
    wait "$pid"; check "$kind rewritten in place during recovery fails" 1 $?
    check "$kind rewritten in place is told as lost" yes \
      "$(grep -q '^the source was lost during the recovery: ' "log-inplace-$kind.txt" && echo yes || echo no)"
    check "$kind rewritten in place: the count line adds up" yes "$(adds_up "log-inplace-$kind.txt")"
    other=0
    for f in second/*.bin; do [ "$(recovered "$f" "out/inplace-$kind")" = yes ] && other=$((other + 1)); done
    check "$kind rewritten in place: no file holds the other volume's bytes" 0 $other
    [ $kind = loop ] && losetup -d "$src"
  done
  rm -f first.img second.img inplace.img
else
  echo "skip rewritten media: strace missing"
fi

rm -rf img-out
"$BIN" fat.img --mode image img-out > log-image.txt 2>&1; check "--mode image" 0 $?
size=$(stat -c %s fat.img)
cmp -s -n "$size" fat.img img-out/Disk.img; check "device image equals the source" 0 $?
check "device image has the trailer" $((size + 512)) "$(stat -c %s img-out/Disk.img 2> /dev/null)"

# An NTFS partition deleted and made again smaller at the same start, then formatted: the earlier
# volume (26 files written by ntfscp) has most of its data past the new end. With that space free
# its files come back once each, byte for byte, and the run succeeds; with the next partition
# over it they are told as lying outside their partition, never as unreadable on the source.
if command -v ntfscp > /dev/null && command -v mkntfs > /dev/null && command -v sfdisk > /dev/null; then
  rm -rf shrunk && mkdir -p shrunk/src
  truncate -s $(((2048 + 65536 + 2048) * 512)) shrunk/old.img
  mkntfs -F -q -Q -L OLD shrunk/old.img > /dev/null 2>&1
  for i in $(seq 1 26); do
    head -c $((i * 37000 + 300)) /dev/urandom > "shrunk/src/s$i.bin"
    ntfscp -q shrunk/old.img "shrunk/src/s$i.bin" "s$i.bin"
  done
  for layout in free taken; do
    truncate -s $(((2048 + 65536 + 2048) * 512)) "shrunk/$layout.img"
    dd if=shrunk/old.img of="shrunk/$layout.img" bs=512 seek=2048 conv=notrunc status=none
    table="start=2048, size=16384, type=7\n"
    [ $layout = taken ] && table="${table}start=18432, size=49152, type=7\n"
    printf "$table" | sfdisk -q "shrunk/$layout.img" > /dev/null 2>&1
    dd if="shrunk/$layout.img" of=shrunk/part.img bs=512 skip=2048 count=16384 status=none
    mkntfs -F -q -Q -L NEW shrunk/part.img > /dev/null 2>&1
    dd if=shrunk/part.img of="shrunk/$layout.img" bs=512 seek=2048 conv=notrunc status=none
    rm -rf "out/shrunk-$layout"
    "$BIN" "shrunk/$layout.img" --recover "out/shrunk-$layout" > "log-shrunk-$layout.txt" 2>&1
    echo $? > "shrunk/$layout.rc"
  done
  check "partition made smaller, space free: the run succeeds" 0 "$(cat shrunk/free.rc)"
  back=0
  for f in shrunk/src/*.bin; do [ "$(recovered "$f" out/shrunk-free)" = yes ] && back=$((back + 1)); done
  check "partition made smaller: at least 20 of its 26 old files back byte for byte" yes \
    "$([ $back -ge 20 ] && echo yes || echo "no ($back)")"
  check "partition made smaller: no old file written twice" 0 \
    "$(find out/shrunk-free -name 's*.bin' -exec sha256sum {} + | cut -d' ' -f1 | sort | uniq -d | wc -l)"
  check "partition made smaller, next partition over it: the run fails" 1 "$(cat shrunk/taken.rc)"
  check "its old files there lie outside their partition" yes \
    "$(grep -qP '^not written: lies outside its partition\t' log-shrunk-taken.txt && echo yes || echo no)"
  check "none is unreadable on the source" 0 "$(grep -c 'unreadable on the source' log-shrunk-taken.txt)"
else
  echo "skip partition made smaller: ntfs-3g tools or sfdisk missing"
fi

# Videos cut at cluster boundaries into three pieces stored out of order in noise (or zeros, as
# on a card formatted afresh); the file's last cluster is filled up the same way, as the device
# held something there before.
fragment() {  # video image cluster-bytes cut1 cut2 (in clusters) [zeros]
  python3 - "$@" << 'EOF'
import os, sys
data = open(sys.argv[1], 'rb').read()
c = int(sys.argv[3])
cut1, cut2 = int(sys.argv[4]) * c, int(sys.argv[5]) * c
rnd = (lambda n: bytes(n)) if sys.argv[6:] == ['zeros'] else os.urandom
pieces = [data[:cut1], data[cut1:cut2], data[cut2:] + rnd(-len(data) % c)]
image = rnd(2 << 16) + pieces[2] + rnd(5 << 16) + pieces[0] + rnd(3 << 16) + pieces[1]
image += rnd(-len(image) % (1 << 20) + (8 << 20))
open(sys.argv[2], 'wb').write(image)
EOF
}
# Cuts at odd multiples of 32 KiB clusters, near a third and two thirds of the file, each inside
# a video sample that no 64 KiB boundary splits: the only cluster boundary there.
odd_cuts() {  # video
  ffprobe -v error -select_streams v:0 -show_entries packet=pos,size -of csv=p=0 "$1" | python3 -c '
import sys
pos = sorted(int(l.split(",")[-1]) for l in sys.stdin if l.strip())
def cut(at):
    for a, b in zip(pos, pos[1:]):
        k = (a + 5 + 32767) // 32768
        if a >= at and k % 2 == 1 and k * 32768 < b and (a + 5 + 65535) // 65536 * 65536 > b:
            return k
print(cut(pos[-1] // 3), cut(2 * pos[-1] // 3))'
}
if command -v ffmpeg > /dev/null; then
  # A noisy picture makes large samples, in half-second chunks as cameras write.
  ffmpeg -y -loglevel error -f lavfi -i "nullsrc=s=320x240:r=25:d=3,geq=lum='random(1)*255':cb=128:cr=128" \
    -f lavfi -i sine=duration=3 -pix_fmt yuv420p -c:v libx264 -preset ultrafast -c:a aac -shortest \
    -chunk_duration 500000 clip.mp4
  fragment clip.mp4 mp4.img 65536 12 30
  rm -rf out/mp4
  "$BIN" mp4.img --mode video-mp4 --recover out/mp4 > log-mp4.txt 2>&1; check "--mode video-mp4" 0 $?
  check "MP4 (moov last) cut at 64 KiB clusters rebuilt byte for byte" yes "$(recovered clip.mp4 out/mp4)"
  # ffmpeg leaves the creation time zero: the name comes from where the video was found (never
  # the 32-bit wrap to 2040), the extension from the brand.
  check "a video without a creation time is not dated 2040" 0 "$(find out/mp4 -type f -name '2040*' | wc -l)"
  check "an MP4 is rebuilt as .mp4" yes "$(find out/mp4 -type f -name '*.mp4' | grep -q . && echo yes || echo no)"
  # A faststart copy of which only the first part is on the disk, noise after it: cut at an odd
  # 64 KiB boundary inside a sample that no 128 KiB boundary splits. Written only as far as its
  # own data, and named as partial.
  ffmpeg -y -loglevel error -i clip.mp4 -c copy -movflags +faststart clip-fs.mp4
  ffprobe -v error -select_streams v:0 -show_entries packet=pos -of csv=p=0 clip-fs.mp4 > clip-fs.pos
  python3 - clip-fs.mp4 clip-fs.pos fs-tail.img > fs-tail.cut << 'PY'
import os, sys
data = open(sys.argv[1], 'rb').read()
pos = sorted(int(l) for l in open(sys.argv[2]) if l.strip())
def odd(a, b):
    k = (a + 5 + 65535) // 65536
    return k % 2 == 1 and k * 65536 < b and (a + 5 + 131071) // 131072 * 131072 > b
cut = next((a + 5 + 65535) // 65536 * 65536 for a, b in zip(pos, pos[1:]) if a > pos[-1] // 2 and odd(a, b))
open(sys.argv[3], 'wb').write(os.urandom(1 << 20) + data[:cut] + os.urandom(8 << 20))
print(cut)
PY
  rm -rf out/fs-tail
  "$BIN" fs-tail.img --mode video-mp4 --recover out/fs-tail > log-fs-tail.txt 2>&1
  partial=$(python3 - clip-fs.mp4 "$(cat fs-tail.cut)" out/fs-tail << 'PY'
import os, sys
data, cut = open(sys.argv[1], 'rb').read(), int(sys.argv[2])
files = [os.path.join(d, f) for d, _, fs in os.walk(sys.argv[3]) for f in fs]
ok = len(files) == 1 and 'partial' in os.path.basename(files[0]) and open(files[0], 'rb').read() == data[:cut]
print('yes' if ok else 'no')
PY
)
  check "a faststart MP4 without its tail is written only as far as found and named partial" yes "$partial"
  # shellcheck disable=SC2046
  fragment clip.mp4 mp4-32k.img 32768 $(odd_cuts clip.mp4)
  rm -rf out/mp4-32k
  "$BIN" mp4-32k.img --mode video-mp4 --recover out/mp4-32k > log-mp4-32k.txt 2>&1
  check "MP4 cut at odd 32 KiB clusters rebuilt byte for byte" yes "$(recovered clip.mp4 out/mp4-32k)"
  # The second cut inside the last video sample: the moov lies apart from it.
  fragment clip.mp4 mp4-tail.img 65536 12 44
  rm -rf out/mp4-tail
  "$BIN" mp4-tail.img --mode video-mp4 --recover out/mp4-tail > log-mp4-tail.txt 2>&1
  check "MP4 whose moov lies apart from its last sample rebuilt byte for byte" yes "$(recovered clip.mp4 out/mp4-tail)"
  # 4 KiB clusters cut at odd multiples, zeros around: the cut is the one boundary inside the
  # sample that leaves no escaped byte run in it. (In noise such a cut cannot be told from the
  # other boundaries of the sample.)
  fragment clip.mp4 mp4-4k.img 4096 197 473 zeros
  rm -rf out/mp4-4k
  "$BIN" mp4-4k.img --mode video-mp4 --recover out/mp4-4k > log-mp4-4k.txt 2>&1
  check "MP4 cut at odd 4 KiB clusters among zeros rebuilt byte for byte" yes "$(recovered clip.mp4 out/mp4-4k)"
  # The same picture in a QuickTime file, cut at 64 KiB clusters.
  ffmpeg -y -loglevel error -i clip.mp4 -c copy -chunk_duration 500000 clip.mov
  fragment clip.mov mov.img 65536 12 30
  rm -rf out/mov
  "$BIN" mov.img --mode video-mov --recover out/mov > log-mov.txt 2>&1; check "--mode video-mov" 0 $?
  check "MOV (moov last) rebuilt byte for byte" yes "$(recovered clip.mov out/mov)"
  # Camcorder PIDs: video 0x1011, audio 0x1100 and 0x1200, all present throughout.
  ffmpeg -y -loglevel error -f lavfi -i testsrc=duration=4:size=320x240:rate=25 -f lavfi -i sine=duration=4 \
    -f lavfi -i sine=frequency=880:duration=4 -map 0 -map 1 -map 2 -c:v libx264 -preset ultrafast \
    -b:v 8M -minrate 8M -maxrate 8M -bufsize 2M -x264-params nal-hrd=cbr -c:a aac -streamid 2:4608 \
    -f mpegts -mpegts_m2ts_mode 1 clip.mts
  # Both cuts split a 192-byte packet, as cluster boundaries mostly do.
  fragment clip.mts mts.img 65536 22 44
  rm -rf out/mts
  "$BIN" mts.img --mode video-mts --recover out/mts > log-mts.txt 2>&1; check "--mode video-mts" 0 $?
  check "M2TS joined byte for byte" yes "$(recovered clip.mts out/mts)"
  # A camcorder stream without a 0x1200 PID: H.264 and one AC-3 audio, cut at 128 KiB clusters.
  ffmpeg -y -loglevel error -f lavfi -i testsrc=duration=4:size=320x240:rate=25 -f lavfi -i sine=duration=4 \
    -map 0 -map 1 -c:v libx264 -preset ultrafast -b:v 8M -minrate 8M -maxrate 8M -bufsize 2M \
    -x264-params nal-hrd=cbr -c:a ac3 -f mpegts -mpegts_m2ts_mode 1 clip-ac3.mts
  fragment clip-ac3.mts mts-ac3.img 131072 11 22
  rm -rf out/mts-ac3
  "$BIN" mts-ac3.img --mode video-mts --recover out/mts-ac3 > log-mts-ac3.txt 2>&1
  check "M2TS of H.264 and one AC-3 audio (no 0x1200) at 128 KiB clusters joined byte for byte" yes \
    "$(recovered clip-ac3.mts out/mts-ac3)"
else
  echo "skip videos: ffmpeg missing"
fi
echo "$fails failed"
[ "$fails" -eq 0 ]

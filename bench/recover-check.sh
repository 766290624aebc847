#!/bin/bash
# Scan and recover all, checked against the originals by SHA-256: a FAT32 image made by mkfs.fat
# and mtools (files in folders, a third deleted), a small NTFS image made by mkntfs and ntfscp,
# and the real images of ../shared/testdata (references from The Sleuth Kit's tsk_recover: -a for
# the files still listed, -e less -a for the deleted ones). Then a second table: a FAT32 media
# corpus recovered by us and by The Sleuth Kit, PhotoRec and foremost, scored alike.
#   bench/recover-check.sh SCAN_IMAGE_BINARY [WORK_DIR]
set -euo pipefail
BIN=$(readlink -f "$1")
WORK=${2:-$(mktemp -d /tmp/recover-check.XXXXXX)}
HERE=$(dirname "$(readlink -f "$0")")
TESTDATA=$(readlink -f "$HERE/../../shared/testdata" 2>/dev/null || true)
mkdir -p "$WORK"
cd "$WORK"

content() {  # name size seed -> a file of random bytes with a recognisable head
  head -c "$2" /dev/urandom > "$1"
}

run_one() {  # name image existing-dir deleted-dir
  local name=$1 img=$2 ex=$3 de=$4
  rm -rf "out-$name" && mkdir "out-$name"
  "$BIN" "$img" --recover "out-$name" > "log-$name.txt" 2>&1 || true
  grep -E '^(sources|recovered)' "log-$name.txt" | sed "s/^/  [$name] /" >&2 || echo "  [$name] no result: see log-$name.txt" >&2
  # A sanitizer build reports leaks at exit: say so beside the result.
  grep -E '^SUMMARY: (AddressSanitizer|LeakSanitizer)' "log-$name.txt" | sed "s/^/  [$name] /" >&2 || true
  python3 "$HERE/recover-check.py" --name "$name" --existing "$ex" --deleted "$de" --recovered "out-$name"
}

echo '| image | existing equal with path | deleted (intact) equal | carved | written |'
echo '|---|---|---|---|---|'

# FAT32: 36 files in 6 folders, every third deleted.
rm -rf fat && mkdir -p fat/existing fat/deleted fat/src
truncate -s 64M fat.img && mkfs.fat -F 32 -g 255/63 -s 1 fat.img > /dev/null
n=0
for d in docs pics music docs/old pics/2019 misc; do
  mmd -D o -i fat.img "::/$d"
  for k in 1 2 3 4 5 6; do
    n=$((n + 1)); f="file$n.bin"
    content "fat/src/$f" $((n * 7919 % 200000 + 1000))
    mcopy -i fat.img "fat/src/$f" "::/$d/$f"
    if [ $((n % 3)) -eq 0 ]; then
      mkdir -p "fat/deleted/$d" && cp "fat/src/$f" "fat/deleted/$d/$f"
    else
      mkdir -p "fat/existing/$d" && cp "fat/src/$f" "fat/existing/$d/$f"
    fi
  done
done
for f in $(cd fat/deleted && find . -type f | sed 's|^\./||'); do mdel -i fat.img "::/$f"; done
run_one fat32-mtools fat.img fat/existing fat/deleted

# NTFS: ntfscp only adds files, so every original is an existing one.
rm -rf ntfs && mkdir -p ntfs/existing
truncate -s 64M ntfs.img && mkntfs -q -F -H 255 -S 63 -p 0 ntfs.img > /dev/null
for k in $(seq 1 20); do
  content "ntfs/existing/n$k.bin" $((k * 15013 % 300000 + 100))
  ntfscp -q ntfs.img "ntfs/existing/n$k.bin" "n$k.bin"
done
run_one ntfs-ntfscp ntfs.img ntfs/existing /nonexistent

# Real images.
if [ -n "$TESTDATA" ] && [ -d "$TESTDATA/dfir" ]; then
  mkdir -p real
  for gz in "$TESTDATA"/dfir/*.raw.gz; do
    base=$(basename "$gz" .gz)
    gunzip -c "$gz" > "real/$base"
  done
  for z in "$TESTDATA"/dftt/6-undel-fat.zip "$TESTDATA"/dftt/7-undel-ntfs.zip; do
    [ -f "$z" ] || continue
    unzip -o -q "$z" -d real/zip
  done
  find real/zip -type f \( -name '*.dd' -o -name '*.img' -o -name '*.raw' \) -exec cp {} real/ \; 2>/dev/null || true
  for img in real/*.raw real/*.dd real/*.img; do
    [ -f "$img" ] || continue
    b=$(basename "$img")
    rm -rf "ref-$b" && mkdir -p "ref-$b/a" "ref-$b/e" "ref-$b/d"
    tsk_recover -a "$img" "ref-$b/a" > /dev/null 2>&1 || true
    tsk_recover -e "$img" "ref-$b/e" > /dev/null 2>&1 || true
    (cd "ref-$b/e" && find . -type f) | while read -r f; do
      [ -f "ref-$b/a/$f" ] || { mkdir -p "ref-$b/d/$(dirname "$f")"; cp "ref-$b/e/$f" "ref-$b/d/$f"; }
    done
    run_one "$b" "$img" "ref-$b/a" "ref-$b/d"
  done
fi

# Peers on a media corpus: a FAT32 volume over old noise, holding JPEG, PNG, MP4, MP3 and ZIP
# files made by ImageMagick, ffmpeg and zip, every third deleted. Each tool's output is scored
# against the originals: ours, The Sleuth Kit's tsk_recover -e (names kept), PhotoRec and
# foremost (carvers: no names, an original counts when any output file has its content).
peers_ok=1
for t in convert ffmpeg zip photorec foremost tsk_recover; do command -v "$t" > /dev/null || peers_ok=0; done
if [ "$peers_ok" = 1 ]; then
  rm -rf media && mkdir -p media/corpus media/existing media/deleted
  c=media/corpus
  for i in $(seq 1 12); do convert -size 640x480 xc: +noise Random -quality 85 "$c/p$i.jpg"; done
  for i in $(seq 1 6); do convert -size 400x400 plasma:fractal -seed "$i" "$c/g$i.png"; done
  for i in $(seq 1 3); do
    ffmpeg -loglevel error -y -f lavfi -i "testsrc=duration=5:size=320x240:rate=25" \
      -f lavfi -i "sine=frequency=$((200 + i * 50)):duration=5" -pix_fmt yuv420p -c:v libx264 -preset veryfast \
      -c:a aac -shortest "$c/v$i.mp4"
  done
  for i in $(seq 1 4); do
    ffmpeg -loglevel error -y -f lavfi -i "sine=frequency=$((300 + i * 40)):duration=8" -c:a libmp3lame "$c/s$i.mp3"
  done
  for i in $(seq 1 3); do (cd "$c" && zip -q "a$i.zip" "p$((i * 3)).jpg" "g$((i * 2)).png"); done
  head -c 96M /dev/urandom > media.img
  mkfs.fat -F 32 -g 255/63 media.img > /dev/null
  mmd -D o -i media.img ::/pics
  k=0
  for f in "$c"/*; do
    b=$(basename "$f")
    case "$b" in p*.jpg) d=pics/ ;; *) d= ;; esac
    mcopy -i media.img "$f" "::/$d$b"
    k=$((k + 1))
    if [ $((k % 3)) -eq 0 ]; then
      mkdir -p "media/deleted/$d" && cp "$f" "media/deleted/$d$b"
    else
      mkdir -p "media/existing/$d" && cp "$f" "media/existing/$d$b"
    fi
  done
  # Deleted once all are written, so that no later file takes their clusters or entries.
  for f in $(cd media/deleted && find . -type f | sed 's|^\./||'); do mdel -i media.img "::/$f"; done
  score() {  # tool-name mode output-dir
    python3 "$HERE/recover-check.py" --name "$1" --tool "$2" --existing media/existing --deleted media/deleted \
      --recovered "$3" | head -1
  }
  echo
  echo "media-fat32: $(find media/existing -type f | wc -l) existing, $(find media/deleted -type f | wc -l) deleted"
  echo '| tool | existing equal (with path) | deleted equal | carved: originals equal (files); originals whole with slack after them | files written |'
  echo '|---|---|---|---|---|'
  rm -rf media/ours && mkdir media/ours
  "$BIN" media.img --recover media/ours > log-media.txt 2>&1 || true
  grep -E '^SUMMARY: (AddressSanitizer|LeakSanitizer)' log-media.txt | sed "s/^/  [media] /" >&2 || true
  score ours ours media/ours
  rm -rf media/tsk && mkdir media/tsk
  tsk_recover -e media.img media/tsk > /dev/null 2>&1 || true
  score "tsk_recover -e" named media/tsk
  rm -rf media/photorec && mkdir media/photorec
  pr_opts=fileopt,everything,enable,,options,mode_ext2,,wholespace,search
  photorec /d media/photorec/out /cmd media.img "partition_none,$pr_opts" > /dev/null 2>&1 || true
  # An image without a partition table offers no "none" entry: take the one file system it has.
  if [ ! -d media/photorec/out.1 ]; then
    photorec /d media/photorec/out /cmd media.img "$pr_opts" > /dev/null 2>&1 || true
  fi
  score PhotoRec carver media/photorec
  rm -rf media/foremost
  foremost -q -i media.img -o media/foremost > /dev/null 2>&1 || true
  # foremost's audit file is a report, not a recovered file.
  rm -f media/foremost/audit.txt
  score foremost carver media/foremost
fi

#!/bin/bash
# Scan and recover all, checked against the originals by SHA-256: a FAT32 image made by mkfs.fat
# and mtools (files in folders, a third deleted), a small NTFS image made by mkntfs and ntfscp,
# and the real images of ../shared/testdata (references from The Sleuth Kit's tsk_recover: -a for
# the files still listed, -e less -a for the deleted ones).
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

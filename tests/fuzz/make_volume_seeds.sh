#!/usr/bin/env bash
# Remakes the seed corpora of the whole-volume and partition-table fuzz targets from small volumes
# made by the formatting tools, mtools, the libntfs-3g fixture writer and the exFAT test writer.
# Each seed keeps only the sectors that are not one repeated byte (see volumefuzzentries.h).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
corpus="$root/tests/fuzz/corpus"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

pack() {  # pack IMAGE SEED
  python3 - "$1" "$2" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
sectors = len(data) // 512
out = bytearray(struct.pack('<I', sectors))
s = 0
while s < sectors:
    sec = data[s * 512:(s + 1) * 512]
    if sec.count(sec[0]) == 512:
        s += 1
        continue
    first = s
    while s < sectors and s - first < 0xFFFF:
        sec = data[s * 512:(s + 1) * 512]
        if sec.count(sec[0]) == 512:
            break
        s += 1
    out += struct.pack('<IH', first, s - first) + data[first * 512:s * 512]
open(sys.argv[2], 'wb').write(out)
PY
}

# FAT16 and FAT32 with nested folders, long names and deleted files.
for fat in 16 32; do
  img="$work/fat$fat.img"
  size=8M; opts="-s 2"
  [ $fat = 32 ] && size=34M && opts="-s 1"
  truncate -s $size "$img"
  mkfs.fat -F $fat -g 255/63 $opts -n FUZZ$fat "$img" >/dev/null
  seq 1 800 | head -c 3000 >"$work/a"; seq 5000 5300 | head -c 700 >"$work/b"
  export MTOOLS_SKIP_CHECK=1
  mmd -i "$img" ::/Docs ::/Docs/Inner
  mcopy -i "$img" "$work/a" "::/Docs/A long file name.bin"
  mcopy -i "$img" "$work/b" ::/Docs/Inner/SHORT.TXT
  mcopy -i "$img" "$work/a" "::/gone file.bin"
  mcopy -i "$img" "$work/b" ::/KEEP.TXT
  mdel -i "$img" "::/gone file.bin"
  pack "$img" "$corpus/fatvolume/fat$fat"
done

# exFAT: folders, a contiguous and a chained file, a deleted one.
img="$work/exfat.img"
truncate -s 4M "$img"
mkfs.exfat -L FUZZ "$img" >/dev/null
cat >"$work/exfat.cpp" <<'CPP'
#include "fixtures/exfatwriter.h"
int main(int, char** argv) {
  exfatfixture::ExfatWriter w(argv[1]);
  const uint32_t docs = w.AddDir(w.Root(), "Docs");
  w.AddFile(docs, "contiguous.bin", std::vector<uint8_t>(9000, 0x41), true);
  w.AddFile(w.Root(), "chained.bin", std::vector<uint8_t>(9000, 0x42), false);
  w.AddFile(docs, "gone.txt", std::vector<uint8_t>(100, 0x43), false);
  w.Delete(docs, "gone.txt");
  w.Save();
}
CPP
g++ -std=c++20 -I"$root" -I"$root/tests" "$work/exfat.cpp" -o "$work/exfat"
"$work/exfat" "$img"
pack "$img" "$corpus/exfatvolume/exfat"

# NTFS: a folder, resident and non-resident files, a hard link, a deleted file.
img="$work/ntfs.img"
truncate -s 4M "$img"
mkntfs -Q -F -q -H 255 -S 63 -c 1024 -L FUZZ "$img" >/dev/null 2>&1
cat >"$work/ntfs.c" <<'C'
#include <string.h>
#include "fixtures/ntfsbuilder.h"
int main(int argc, char** argv) {
  (void)argc;
  static char data[6000];
  memset(data, 'x', sizeof data);
  NtfsBuilder* b = NtfsBuilderOpen(argv[1]);
  if (!b) return 1;
  NtfsBuilderMkdir(b, "Docs");
  NtfsBuilderCreate(b, "Docs/small.txt");
  NtfsBuilderAppend(b, "Docs/small.txt", data, 100);
  NtfsBuilderCreate(b, "big.bin");
  NtfsBuilderAppend(b, "big.bin", data, sizeof data);
  NtfsBuilderLink(b, "big.bin", "Docs/big-link.bin");
  NtfsBuilderCreate(b, "gone.bin");
  NtfsBuilderAppend(b, "gone.bin", data, 3000);
  NtfsBuilderDelete(b, "gone.bin");
  return NtfsBuilderClose(b);
}
C
gcc -I"$root/tests" "$work/ntfs.c" "$root/tests/fixtures/ntfsbuilder.c" -lntfs-3g -o "$work/ntfs"
"$work/ntfs" "$img"
# The up-case table is no business of the parser: left out of the seed.
read -r _ lcn count < <(ntfsinfo -v -i 10 "$img" | grep -A1 'Runlist:' | tail -1)
dd if=/dev/zero of="$img" bs=1024 seek=$((lcn)) count=$((count)) conv=notrunc status=none
pack "$img" "$corpus/ntfsvolume/ntfs"

# Partition tables: MBR with an extended chain of three logical drives, and GPT.
img="$work/mbr.img"
truncate -s 400M "$img"
printf 'label: dos\nstart=2048, size=204800, type=c\nstart=210000, size=400000, type=5\nstart=212048, size=110000, type=83\nstart=330000, size=110000, type=83\nstart=450000, size=110000, type=83\n' |
  sfdisk -q "$img"
pack "$img" "$corpus/parttables/mbr_ebr_chain"
img="$work/gpt.img"
truncate -s 300M "$img"
sgdisk -a 1 -n 1:2048:104447 -n 2:110000:212400 "$img" >/dev/null
pack "$img" "$corpus/parttables/gpt"

// FAT volumes made by other formatters than mkfs.fat, deleted folders spread over clusters, and
// live chains broken in one or both copies of the table: a whole deep scan of each image and a
// recovery of everything it lists, compared byte for byte with the files put in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/cfgtable.h"
#include "core/config.h"
#include "core/scanshared.h"
#include "fatscantestutil.h"
#include "fixtures/exfatwriter.h"
#include "parsefilesystem/ntfsscanlists.h"
#include "scan/recoverjob.h"
#include "scantestutil.h"
#include "sources/filestore.h"
#include "sources/filetype.h"
#include "sources/storetestutil.h"
#include "support/jobsource.h"
#include "support/tempdir.h"
#include "support/tools.h"

namespace fs = std::filesystem;

namespace {

using testsupport::Shell;
using testsupport::ShellOutput;

using fatscan::Recovered;

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One damage to a boot sector: a field of `width` bytes at `offset` set to `value`, or the boot
// area zeroed when width is 0.
struct BootDamage {
  const char* what;
  UINT64 offset;
  DWORD value;
  std::streamsize width;
};

class FatFormatters : public fatscan::FatScanTest {
 protected:
  FatFormatters() : FatScanTest("fatformatters") {}

  // Scans and recovers a copy of image with each damage, first with the backup boot area right,
  // then with it zeroed too (the area zeroed damage only once), and hands judge what came back.
  void ForEachBootDamage(const std::string& image, const std::vector<BootDamage>& damages, DWORD bootSectors,
                         DWORD backupAt, DWORD backupSectors,
                         const std::function<void(const std::vector<Recovered>&)>& judge) {
    const std::string zero = "dd if=/dev/zero of=hurt.img bs=512 conv=notrunc status=none ";
    for (const bool backup : {true, false})
      for (const BootDamage& d : damages) {
        SCOPED_TRACE(std::string(d.what) + (backup ? "" : ", backup zeroed"));
        if (d.width == 0 && !backup) continue;
        ASSERT_TRUE(Run("cp " + image + " hurt.img"));
        if (d.width == 0) {
          ASSERT_TRUE(Run(zero + "count=" + std::to_string(bootSectors)));
        } else {
          Put32("hurt.img", d.offset, d.value, d.width);
        }
        if (!backup)
          ASSERT_TRUE(
              Run(zero + "count=" + std::to_string(backupSectors) + " seek=" + std::to_string(backupAt)));
        judge(ScanAndRecover("hurt.img"));
      }
  }

  // A FAT32 card of 40 files in two folders and the root, made by mkfs.fat and mtools: card.img,
  // and each file's path with its SHA-256.
  std::vector<std::pair<std::string, std::string>> MakeFat32Card() {
    EXPECT_TRUE(Run(R"SH(
mkdir -p src/DOCS src/PICS
for i in $(seq 1 16); do
  head -c $((3000 + i * 2500)) /dev/urandom > src/DOCS/a$i.bin
  head -c $((1000 + i * 7000)) /dev/urandom > src/PICS/c$i.jpg
done
for i in $(seq 1 8); do seq 1 $((i * 900)) > src/t$i.txt; done
mkfs.fat -F 32 -s 1 -C card.img 40960 > /dev/null && mcopy -s -i card.img src/* ::/
)SH"));
    std::vector<std::pair<std::string, std::string>> files;
    for (const char* folder : {"DOCS", "PICS"})
      for (const auto& [name, sha] : Sources(std::string("src/") + folder))
        files.emplace_back(std::string(folder) + "/" + name, sha);
    for (const auto& [name, sha] : Sources("src"))
      if (name.find('/') == std::string::npos && name[0] == 't') files.emplace_back(name, sha);
    return files;
  }

  // base.img: a FAT32 volume of 120 live files of two clusters left between deleted ones, and three
  // large live files fragmented over the gaps (fr/ holds the live files).
  bool MakeFragmentedLiveFiles() {
    return Run(
        "mkdir -p fr && for i in $(seq 100 339); do head -c 1000 /dev/urandom > fr/s$i.bin; done && "
        "mkfs.fat -F 32 -s 1 -C base.img 40960 > /dev/null && mcopy -i base.img fr/*.bin ::/ && "
        "for i in $(seq 101 2 339); do mdel -i base.img ::/s$i.bin; rm fr/s$i.bin; done && "
        // Back at cluster 2, mtools fills the gaps between the live files.
        "printf '\\x02\\x00\\x00\\x00' | dd of=base.img bs=1 seek=$((512 + 0x1EC)) conv=notrunc status=none "
        "&& "
        "for k in 1 2 3; do head -c 60000 /dev/urandom > fr/big$k.bin; done && "
        "mcopy -i base.img fr/big1.bin fr/big2.bin fr/big3.bin ::/");
  }

  // What a recovery of the image under the read-error choice wrote, by file name (the last part of
  // its path), with each file's bytes; only the names that end with `ending` where one is given.
  std::map<std::string, std::string> RecoveredByName(const std::string& image, DWORD mode,
                                                     RecoverJob* job = nullptr,
                                                     const std::string& ending = "") {
    std::map<std::string, std::string> out;
    for (const Recovered& r : ScanAndRecover(image, mode, job))
      if (r.path.ends_with(ending)) out[r.path.substr(r.path.rfind('/') + 1)] = FileBytes(r.path);
    return out;
  }

  // Every file whole under its own path, never a file under its own name with other bytes
  // wherever it is listed, and no volume seen and left out.
  static void ExpectEveryFileUnderItsPath(const std::vector<Recovered>& tree,
                                          const std::vector<std::pair<std::string, std::string>>& files) {
    for (const Recovered& r : tree)
      for (const auto& [path, sha] : files) {
        const std::string name = "/" + path.substr(path.rfind('/') + 1);
        if (r.path.size() > name.size() &&
            r.path.compare(r.path.size() - name.size(), name.size(), name) == 0) {
          EXPECT_EQ(r.sha, sha) << r.path;
        }
      }
    for (const auto& [path, sha] : files) {
      const Recovered* own = Named(tree, path);
      EXPECT_TRUE(own && own->sha == sha) << path;
    }
    EXPECT_EQ(FatVolumesNotRebuilt.load() + VolumesUnreadable.load(), 0u);
  }
};

// A FAT32 volume of 40 files in one folder, all deleted (the table holds no chain but the
// root's), by each formatter and with the table's first entry written either way; the volume's
// start, reserved sectors and FATs read from its boot sector.
TEST_F(FatFormatters, FolderOfDeletedFilesComesBackWhateverFormattedIt) {
  struct Case {
    const char* what;
    const char* make;    // makes vol.img
    DWORD partition;     // sector of the volume inside an MBR disk, 0 bare
    DWORD fat0;          // 0 as made, else the value written into both FATs' entry 0
    bool wipeInfo;       // FSInfo zeroed: only the table confirms the volume
    bool wipeTableHead;  // both FATs' first sector zeroed: only FSInfo and the root confirm it
  } cases[] = {
      {"mformat", "truncate -s 40M vol.img && mformat -i vol.img -F ::", 0, 0, true, false},
      {"mformat, FSInfo kept", "truncate -s 40M vol.img && mformat -i vol.img -F ::", 0, 0, false, false},
      {"mformat, entry 0 0x0FFFFFF8", "truncate -s 40M vol.img && mformat -i vol.img -F ::", 0, 0x0FFFFFF8,
       true, false},
      {"mformat in a partition", "truncate -s 40M vol.img && mformat -i vol.img -F ::", 2048, 0, true, false},
      {"mformat -H in a partition", "truncate -s 40M vol.img && mformat -i vol.img -F -H 2048 ::", 2048, 0,
       true, false},
      {"mkfs.fat", "mkfs.fat -F 32 -C vol.img 40960", 0, 0, true, false},
      {"mkfs.fat, entry 0 0xFFFFFFF8", "mkfs.fat -F 32 -C vol.img 40960", 0, 0xFFFFFFF8, true, false},
      {"mkfs.fat, entry 0 with media 0xF0", "mkfs.fat -F 32 -C vol.img 40960", 0, 0xFFFFFFF0, true, false},
      // Clusters that hold the folder whole: its chain is in the wiped sector.
      {"table's first sector wiped", "mkfs.fat -F 32 -s 8 -C vol.img 307200", 0, 0, false, true},
  };
  ASSERT_TRUE(
      Run("mkdir -p src && for i in $(seq 1 40); do head -c $((1000 + i * 37)) /dev/urandom > "
          "src/f$i.bin; done"));
  const auto sources = Sources("src");
  ASSERT_EQ(sources.size(), 40u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(Run(std::string("rm -f vol.img disk.img && ") + c.make +
                    " > /dev/null && mmd -i vol.img ::/DIR && mcopy -i vol.img src/*.bin ::/DIR/ && "
                    "mdel -i vol.img '::/DIR/*.bin'"));
    const std::vector<BYTE> boot = Sector("vol.img", 0);
    const UINT64 reserved = Le16(boot.data() + 14), fatSectors = Le32(boot.data() + 36);
    for (UINT64 fat = 0; fat < boot[16]; ++fat) {
      const UINT64 at = (reserved + fat * fatSectors) * 512;
      if (c.fat0) Put32("vol.img", at, c.fat0);
      if (c.wipeTableHead) {
        ASSERT_TRUE(Run("dd if=/dev/zero of=vol.img bs=512 count=1 conv=notrunc status=none seek=" +
                        std::to_string(at / 512)));
      }
    }
    if (c.wipeInfo) {
      ASSERT_TRUE(Run("dd if=/dev/zero of=vol.img bs=512 count=1 seek=" +
                      std::to_string(Le16(boot.data() + 48)) + " conv=notrunc status=none"));
    }
    std::string image = "vol.img";
    if (c.partition) {
      image = "disk.img";
      ASSERT_TRUE(Run("truncate -s 42M disk.img && echo 'start=" + std::to_string(c.partition) +
                      ", type=c' | sfdisk -q disk.img > /dev/null && dd if=vol.img of=disk.img bs=512 seek=" +
                      std::to_string(c.partition) + " conv=notrunc status=none"));
    }
    const auto tree = ScanAndRecover(image);
    for (const auto& [name, sha] : sources) {
      // A deleted 8.3 name lost its first character; the rest names the file.
      const std::string tail = "/DIR/!" + name.substr(1);
      const bool named = std::any_of(tree.begin(), tree.end(), [&](const Recovered& r) {
        return r.sha == sha && r.path.size() > tail.size() &&
               r.path.compare(r.path.size() - tail.size(), tail.size(), tail) == 0;
      });
      EXPECT_TRUE(named) << name << " among " << tree.size();
    }
  }
}

// Live files of one cluster each: the table holds end marks only, written as 0x0FFFFFF8 here
// (as other writers do) under mtools' entry 0 with its reserved bits set.
TEST_F(FatFormatters, TableOfOneClusterFilesEndingInAnyEndMark) {
  ASSERT_TRUE(
      Run("mkdir -p one && for i in $(seq 1 60); do head -c 300 /dev/urandom > one/o$i.bin; done && "
          "truncate -s 40M vol.img && mformat -i vol.img -F -c 1 :: && mcopy -i vol.img one/*.bin ::/"));
  const std::vector<BYTE> boot = Sector("vol.img", 0);
  const UINT64 reserved = Le16(boot.data() + 14), fatSectors = Le32(boot.data() + 36);
  for (UINT64 fat = 0; fat < boot[16]; ++fat) {
    const UINT64 at = (reserved + fat * fatSectors) * 512;
    const std::vector<BYTE> head = Sector("vol.img", at);
    for (DWORD i = 3; i < 128; ++i)
      if ((Le32(head.data() + 4 * i) & 0x0FFFFFFF) == 0x0FFFFFFF) Put32("vol.img", at + 4 * i, 0x0FFFFFF8);
  }
  ASSERT_TRUE(Run("dd if=/dev/zero of=vol.img bs=512 count=1 seek=" + std::to_string(Le16(boot.data() + 48)) +
                  " conv=notrunc status=none"));
  const auto tree = ScanAndRecover("vol.img");
  for (const auto& [name, sha] : Sources("one")) EXPECT_EQ(Copies(tree, sha), 1u) << name;
}

// Other formatters' layouts (one FAT, few or many reserved sectors, small and large clusters,
// FAT16, other media descriptors, hidden sectors inside a partition): live files and a folder of
// deleted ones.
TEST_F(FatFormatters, LayoutsOfOtherFormattersAreRead) {
  struct Case {
    const char* make;
    const char* partitionType;  // null: bare
  } cases[] = {
      {"mkfs.fat -F 32 -f 1 -C vol.img 81920", nullptr},
      {"mkfs.fat -F 32 -R 6 -C vol.img 81920", nullptr},
      {"mkfs.fat -F 32 -R 64 -C vol.img 81920", nullptr},
      {"mkfs.fat -F 32 -s 1 -h 2048 -C vol.img 81920", "c"},
      {"mkfs.fat -F 16 -f 1 -C vol.img 81920", nullptr},
      {"mkfs.fat -F 16 -s 64 -C vol.img 327680", nullptr},
      {"truncate -s 40M vol.img && mformat -i vol.img -F -m 0xfa ::", nullptr},
      {"truncate -s 40M vol.img && mformat -i vol.img -m 0xf9 ::", nullptr},
      {"truncate -s 40M vol.img && mformat -i vol.img ::", "6"},
      {"truncate -s 40M vol.img && mformat -i vol.img -H 2048 ::", "6"},
  };
  ASSERT_TRUE(
      Run("mkdir -p lay && for i in 1 2 3 4 5; do head -c $((5000 * i)) /dev/urandom > lay/live$i.bin; "
          "head -c $((3000 * i)) /dev/urandom > lay/del$i.bin; done"));
  const auto sources = Sources("lay");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.make);
    ASSERT_TRUE(Run(std::string("rm -f vol.img disk.img && ") + c.make +
                    " > /dev/null && mmd -i vol.img ::/D && mcopy -i vol.img lay/live*.bin ::/ && "
                    "mcopy -i vol.img lay/del*.bin ::/D/ && mdel -i vol.img '::/D/del*.bin'"));
    std::string image = "vol.img";
    if (c.partitionType) {
      image = "disk.img";
      ASSERT_TRUE(Run(std::string("truncate -s 200M disk.img && echo 'start=2048, type=") + c.partitionType +
                      "' | sfdisk -q disk.img > /dev/null && dd if=vol.img of=disk.img bs=512 seek=2048 "
                      "conv=notrunc status=none"));
    }
    const auto tree = ScanAndRecover(image);
    for (const auto& [name, sha] : sources) EXPECT_GE(Copies(tree, sha), 1u) << name;
  }
}

// A deleted folder of 40 or 60 files grown over three or more clusters, on FAT32 and FAT16. Its
// chain is cleared: its later clusters are found only by the scan, the last one holding a few
// entries and then unused slots. They lie apart, each after a directory cluster that is not full
// (a live file written into the root, or a live folder made, before each of its files), or side
// by side. Every file comes back once, under its name.
TEST_F(FatFormatters, EveryClusterOfADeletedFolderIsListedOnce) {
  enum Layout { ROOT_FILES, LIVE_FOLDERS, SIDE_BY_SIDE, REUSED_GAP };
  struct Case {
    const char* what;
    const char* mkfs;  // makes vol.img
    const char* name;  // printf pattern of the file names
    Layout layout;
    int files = 40;
  } cases[] = {
      {"8.3 names, 512-byte clusters", "mkfs.fat -F 32 -s 1 -C vol.img 40960", "DSC0%d.DAT", ROOT_FILES},
      {"8.3 names, 512-byte clusters, live folders", "mkfs.fat -F 32 -s 1 -C vol.img 40960", "DSC0%d.DAT",
       LIVE_FOLDERS},
      {"long names, 512-byte clusters", "mkfs.fat -F 32 -s 1 -C vol.img 40960",
       "holiday picture number %d.dat", LIVE_FOLDERS},
      {"long names, 4 KiB clusters", "mkfs.fat -F 32 -s 8 -C vol.img 307200",
       "a long holiday picture name that takes seven directory entries, number %d.dat", LIVE_FOLDERS},
      {"long names, 4 KiB clusters side by side", "mkfs.fat -F 32 -s 8 -C vol.img 307200",
       "a long holiday picture name that takes seven directory entries, number %d.dat", SIDE_BY_SIDE},
      // Four entries a file: the folder takes four clusters of 64 entries.
      {"FAT16, long names side by side", "mkfs.fat -F 16 -s 4 -C vol.img 65536",
       "holiday picture number %d.dat", SIDE_BY_SIDE, 60},
      {"FAT16, long names, live folders", "mkfs.fat -F 16 -s 4 -C vol.img 65536",
       "holiday picture number %d.dat", LIVE_FOLDERS, 60},
      // A file deleted after the folder's second cluster was taken: its third goes before it.
      {"FAT16, long names, a later cluster before an earlier one", "mkfs.fat -F 16 -s 4 -C vol.img 65536",
       "holiday picture number %d.dat", REUSED_GAP, 60},
      {"FAT16, 8.3 names, live folders", "mkfs.fat -F 16 -s 2 -C vol.img 65536", "DSC0%d.DAT", LIVE_FOLDERS,
       60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string names =
        "for i in $(seq 1001 " + std::to_string(1000 + c.files) + "); do n=$(printf '" + c.name + "' $i); ";
    const std::string data = "head -c $((3000 + i)) /dev/urandom > \"cam/$n\"; ";
    std::string make = std::string("rm -rf cam empty vol.img && mkdir cam empty && ") + c.mkfs +
                       " > /dev/null && mmd -i vol.img ::/DCIM && ";
    if (c.layout == SIDE_BY_SIDE) {
      // Empty files take the folder's slots (and no data), then give them to the real ones.
      make += names +
              "touch \"empty/$n\"; done && mcopy -i vol.img empty/* ::/DCIM/ && mdel -i vol.img "
              "'::/DCIM/*' && " +
              names + data + "done && mcopy -i vol.img cam/* ::/DCIM/";
    } else if (c.layout == REUSED_GAP) {
      // The gap was made before the files that take its clusters.
      make += "head -c 100000 /dev/urandom > gap.bin && mcopy -i vol.img gap.bin ::/ && " + names + data +
              "mcopy -i vol.img \"cam/$n\" ::/DCIM/; if [ $i = 1020 ]; then mdel -i vol.img ::/gap.bin; "
              "python3 '" VANTOMIR_SOURCE_DIR "/tests/fixtures/age_deleted_entries.py' vol.img; fi; done";
    } else if (c.layout == ROOT_FILES) {
      // One root entry more than the folder's two: the root's new cluster comes just before the
      // folder's.
      make += "echo a > A.TXT && mcopy -i vol.img A.TXT ::/ && " + names + data +
              "head -c 700 /dev/urandom > L$i.BIN; mcopy -i vol.img L$i.BIN ::/; "
              "mcopy -i vol.img \"cam/$n\" ::/DCIM/; done";
    } else {
      make +=
          names + data +
          "mmd -i vol.img ::/L$i; head -c 700 /dev/urandom > live.bin; mcopy -i vol.img live.bin ::/L$i/; "
          "mcopy -i vol.img \"cam/$n\" ::/DCIM/; done";
    }
    ASSERT_TRUE(Run(make + " && mdeltree -i vol.img ::/DCIM"));
    const auto tree = ScanAndRecover("vol.img");
    const auto sources = Sources("cam");
    ASSERT_EQ(sources.size(), size_t(c.files));
    // A deleted 8.3 name lost its first character; a long name is whole.
    const bool shortNames = std::string(c.name).find(' ') == std::string::npos;
    size_t named = 0;
    for (const auto& [name, sha] : sources) {
      EXPECT_EQ(Copies(tree, sha), 1u) << name;
      const std::string tail = "/" + (shortNames ? "!" + name.substr(1) : name);
      named += std::any_of(tree.begin(), tree.end(), [&](const Recovered& r) {
        return r.sha == sha && r.path.size() > tail.size() &&
               r.path.compare(r.path.size() - tail.size(), tail.size(), tail) == 0;
      });
    }
    EXPECT_EQ(named, size_t(c.files));
  }
}

// Six deleted folders grown side by side, one file into each in turn, their names differing only
// at the end ("... 005 Nice.txt", "... 005 Oslo.txt": the same 8.3 name, so the same checksum),
// in clusters of 512 bytes: many long names are cut by a cluster boundary, and the pieces that
// close a cluster fit the next cluster of any of the six. No file comes back under another
// file's long name; each comes back once.
TEST_F(FatFormatters, DeletedFoldersOfNamesAlikeNeverSwapLongNames) {
  for (const char* mkfs :
       {"mkfs.fat -F 16 -S 512 -s 1 -C vol.img 8192", "mkfs.fat -F 32 -S 512 -s 1 -C vol.img 40960"}) {
    SCOPED_TRACE(mkfs);
    ASSERT_TRUE(Run(std::string("rm -rf src vol.img && ") + mkfs + R"SH( > /dev/null
cities="Nice Oslo Rome Bern Kiev Riga"
for c in $cities; do mmd -i vol.img ::/$c; mkdir -p src/$c; done
for i in $(seq 1 40); do for c in $cities; do
  n=$(printf 'Holiday photo %03d %s.txt' $i $c); echo "$n $RANDOM" > "src/$c/$n"; mcopy -i vol.img "src/$c/$n" ::/$c/
done; done
for c in $cities; do mdeltree -i vol.img ::/$c; done
)SH"));
    std::map<std::string, std::string> byName;
    for (const char* city : {"Nice", "Oslo", "Rome", "Bern", "Kiev", "Riga"})
      for (const auto& [name, sha] : Sources(std::string("src/") + city)) byName[name] = sha;
    ASSERT_EQ(byName.size(), 240u);
    const auto tree = ScanAndRecover("vol.img");
    size_t ownNames = 0;
    for (const Recovered& r : tree) {
      const auto it = byName.find(r.path.substr(r.path.rfind('/') + 1));
      if (it == byName.end()) continue;
      EXPECT_EQ(r.sha, it->second) << r.path;
      ownNames += r.sha == it->second;
    }
    for (const auto& [name, sha] : byName) EXPECT_EQ(Copies(tree, sha), 1u) << name;
    // Most names lie whole inside a cluster.
    EXPECT_GE(ownNames, 180u);
  }
}

// Fragmented live files whose chains cross a stretch of the table wiped in the first copy only,
// and in both copies.
TEST_F(FatFormatters, LiveChainsBrokenInOneOrBothTables) {
  ASSERT_TRUE(MakeFragmentedLiveFiles());
  const std::vector<BYTE> boot = Sector("base.img", 0);
  const UINT64 reserved = Le16(boot.data() + 14), fatSectors = Le32(boot.data() + 36);
  // Entries 128 to 383: inside the big files' chains and the small files' two-cluster ones.
  auto wipe = [&](const std::string& image, UINT64 fat) {
    return Run("dd if=/dev/zero of=" + image + " bs=512 count=2 conv=notrunc status=none seek=" +
               std::to_string(reserved + fat * fatSectors + 1));
  };
  ASSERT_TRUE(Run("cp base.img first.img && cp base.img both.img"));
  ASSERT_TRUE(wipe("first.img", 0));
  ASSERT_TRUE(wipe("both.img", 0) && wipe("both.img", 1));
  const auto sources = Sources("fr");
  ASSERT_EQ(sources.size(), 123u);

  const auto fromSecond = ScanAndRecover("first.img");
  for (const auto& [name, sha] : sources) {
    const bool exact = std::any_of(fromSecond.begin(), fromSecond.end(), [&](const Recovered& r) {
      return r.sha == sha && r.path.size() > name.size() &&
             r.path.compare(r.path.size() - name.size() - 1, std::string::npos, "/" + name) == 0;
    });
    EXPECT_TRUE(exact) << name;
  }

  struct Mode {
    DWORD mode;
    bool kept;  // a damaged copy stays
    bool full;  // and has the file's size
  } modes[] = {{READERR_CLEAR, false, false}, {READERR_KEEP, true, false}, {READERR_IGNORE, true, true}};
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.mode);
    RecoverJob job;
    const auto tree = ScanAndRecover("both.img", m.mode, &job);
    size_t broken = 0;
    for (const auto& [name, sha] : sources) {
      const std::string stem = name.substr(0, name.size() - 4);
      const std::string damaged = "/" + stem + " (damaged).bin";
      const auto own = std::find_if(tree.begin(), tree.end(), [&](const Recovered& r) {
        return r.path.size() > name.size() &&
               r.path.compare(r.path.size() - name.size() - 1, std::string::npos, "/" + name) == 0 &&
               r.path.find("/Deleted ") == std::string::npos;
      });
      const auto hurt = std::find_if(tree.begin(), tree.end(), [&](const Recovered& r) {
        return r.path.size() > damaged.size() &&
               r.path.compare(r.path.size() - damaged.size(), std::string::npos, damaged) == 0;
      });
      if (own != tree.end()) {
        // Under its own name only whole and exact.
        EXPECT_EQ(own->sha, sha) << name;
        EXPECT_EQ(hurt, tree.end()) << name;
        continue;
      }
      ++broken;
      EXPECT_EQ(hurt != tree.end(), m.kept) << name;
      if (hurt != tree.end()) {
        const UINT64 size = fs::file_size(hurt->path), want = fs::file_size(d_ + "/fr/" + name);
        // Under "keep" a chain read on over a guess (of a type without a check) is whole.
        if (m.full)
          EXPECT_EQ(size, want) << name;
        else
          EXPECT_LE(size, want) << name;
      }
    }
    // The big files cross the stretch, their breaks followed by other live files (one whose
    // last piece follows its break is read on, a guess); so are the small files in it.
    EXPECT_GE(broken, 2u);
    // The deleted files the big files were written over fail as overwritten.
    EXPECT_EQ(job.filesFailed, broken + job.failCounts[size_t(SaveFail::Overwritten)]);
    EXPECT_EQ(job.filesDamaged, m.kept ? broken : 0u);
    // Each one left out says its chain is broken, not that its sectors could not be read.
    EXPECT_EQ(job.failCounts[size_t(SaveFail::ChainBroken)], m.kept ? 0u : broken);
    EXPECT_EQ(job.failCounts[size_t(SaveFail::SourceUnreadable)], 0u);
  }
}

// Fragmented live files whose table copies hold junk in different places: a stretch of random
// words in each copy, apart, and three sectors in which the first copy is junk in its first half
// and the second copy in its second. Every word of every chain is right in one copy, so every
// file comes back whole under its name; judged copy by copy, the chains through those sectors
// broke in both and their files came back damaged.
TEST_F(FatFormatters, LiveChainsRightWordByWordAcrossTwoJunkCopiesComeBackWhole) {
  ASSERT_TRUE(MakeFragmentedLiveFiles());
  ASSERT_TRUE(Run(R"SH(
python3 - << 'PY'
import random
random.seed(7)
b = bytearray(open('base.img', 'rb').read())
res = b[14] | b[15] << 8
fsz = int.from_bytes(b[36:40], 'little')
def junk(copy, sector, start, length):
    at = (res + copy * fsz + sector) * 512 + start
    b[at:at + length] = bytes(random.getrandbits(8) for _ in range(length))
for sector in (1, 2, 3):
    junk(0, sector, 0, 256)
    junk(1, sector, 256, 256)
junk(0, 4, 0, 512)
junk(1, 5, 0, 512)
open('split.img', 'wb').write(b)
PY
)SH"));
  const auto sources = Sources("fr");
  ASSERT_EQ(sources.size(), 123u);
  const auto tree = ScanAndRecover("split.img");
  for (const auto& [name, sha] : sources) {
    const Recovered* own = Named(tree, name);
    EXPECT_TRUE(own && own->sha == sha) << name;
  }
  for (const Recovered& r : tree) EXPECT_EQ(r.path.find(" (damaged)"), std::string::npos) << r.path;
}

// The same stretch of the table zeroed in both copies, over contiguous files (some crossing
// its start or its end), fragmented ones, and a zip and a PNG whose chains jump from a gap to the
// volume's end with the clusters after the jump freed (a contiguous zip and PNG beside them):
// every contiguous file comes back whole (those of a type without a check, read on over a guess,
// as damaged; the zip and PNG under their names), each fragmented one damaged, none under its
// name with other bytes.
TEST_F(FatFormatters, LiveChainsAcrossAStretchZeroedInBothTables) {
  for (const char* tool : {"zip", "python3", "mshowfat"})
    if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  InitFileTypeTable();  // files take their type from their extension: the zip and the PNG are checked
  ASSERT_TRUE(Run(R"SH(
mkdir -p lv
i=0
for n in 700 3000 5200 900 2600; do
  for k in 1 2 3 4 5 6 7 8; do
    i=$((i + 1)); head -c $((n + k * 91)) /dev/urandom > lv/c$(printf %03d $i).bin
  done
done
for i in $(seq 100 159); do head -c 1000 /dev/urandom > lv/s$i.bin; done
for g in zg1 pg1; do head -c 3072 /dev/urandom > $g.bin; done
for g in zg2 pg2; do head -c 6144 /dev/urandom > $g.bin; done
for z in z y; do head -c 7000 /dev/urandom > lv/$z.dat && (cd lv && zip -q -0 $z.zip $z.dat) && rm lv/$z.dat; done
cat > png.py <<'EOF'
import os, struct, zlib
def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))
head = struct.pack('>IIBBBBB', 60, 40, 8, 2, 0, 0, 0)
for name in ('p', 'q'):
  rows = b''.join(b'\0' + os.urandom(60 * 3) for _ in range(40))
  open('lv/' + name + '.png', 'wb').write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', head) +
                                         chunk(b'IDAT', zlib.compress(rows, 0)) + chunk(b'IEND', b''))
EOF
python3 png.py
mkfs.fat -F 32 -s 1 -C base.img 40960 > /dev/null
# The root folder takes its clusters first, before the stretch: its chain stays whole.
mkdir -p e && (cd e && touch $(seq -f 'e%03g.txt' 1 400)) && mcopy -i base.img e/* ::/ && mdel -i base.img '::/e*'
mcopy -i base.img lv/c0*.bin lv/q.png lv/y.zip ::/ && mcopy -i base.img zg1.bin zg2.bin pg1.bin pg2.bin ::/
mcopy -i base.img lv/s*.bin ::/
# Back at cluster 2, mtools fills the gaps first.
hint() { printf '\x02\x00\x00\x00' | dd of=base.img bs=1 seek=$((512 + 0x1EC)) conv=notrunc status=none; }
mdel -i base.img ::/zg1.bin && hint && mcopy -i base.img lv/z.zip ::/
mdel -i base.img ::/pg1.bin && hint && mcopy -i base.img lv/p.png ::/
for i in $(seq 101 2 159); do mdel -i base.img ::/s$i.bin; rm lv/s$i.bin; done
head -c 20000 /dev/urandom > lv/big1.bin && head -c 20000 /dev/urandom > lv/big2.bin
hint && mcopy -i base.img lv/big1.bin lv/big2.bin ::/
head -c 16000 /dev/urandom > lv/tail.bin && mcopy -i base.img lv/tail.bin ::/
# The clusters after the zip's and the PNG's first pieces are free from here on.
mdel -i base.img ::/zg2.bin ::/pg2.bin
)SH"));
  const std::vector<BYTE> boot = Sector("base.img", 0);
  const UINT64 reserved = Le16(boot.data() + 14), fatSectors = Le32(boot.data() + 36);
  // The stretch starts inside the file holding cluster 256 and ends inside the last one.
  const auto sources = Sources("lv");
  ASSERT_EQ(sources.size(), 40u + 30u + 7u);
  DWORD kFirst = 0;
  for (const auto& [name, sha] : sources)
    for (const auto& r : Ranges("base.img", name))
      if (r.first < 256 && r.second >= 256) kFirst = r.first + 1;
  const auto last = Ranges("base.img", "tail.bin");
  ASSERT_EQ(last.size(), 1u);
  ASSERT_NE(kFirst, 0u);
  const DWORD kEnd = (last[0].first + last[0].second) / 2;
  ASSERT_TRUE(Run("cp base.img both.img"));
  for (UINT64 fat = 0; fat < 2; ++fat)
    ASSERT_TRUE(Run(
        "dd if=/dev/zero of=both.img bs=4 conv=notrunc status=none count=" + std::to_string(kEnd - kFirst) +
        " seek=" + std::to_string((reserved + fat * fatSectors) * 128 + kFirst)));
  const auto tree = ScanAndRecover("both.img", READERR_KEEP);
  size_t contiguousAcross = 0, fragmentedAcross = 0, acrossStart = 0, acrossEnd = 0;
  for (const auto& [name, sha] : sources) {
    const auto ranges = Ranges("base.img", name);
    ASSERT_FALSE(ranges.empty()) << name;
    // A chain crosses the stretch when an entry it follows lies in it (its last one is an end mark).
    const bool across = std::any_of(ranges.begin(), ranges.end(), [&](const auto& r) {
      return r.first < kEnd && (r.second >= kFirst || &r != &ranges.back());
    });
    const Recovered* own = Named(tree, name);
    const std::string stem = name.substr(0, name.rfind('.'));
    const Recovered* hurt = Named(tree, stem + " (damaged)" + name.substr(name.rfind('.')));
    // Under its own name only whole and exact.
    if (own) {
      EXPECT_EQ(own->sha, sha) << name;
    }
    // A contiguous chain read on over a link of the stretch: a guess that only a check confirms.
    const bool guessed = ranges.size() == 1 && ranges[0].first < kEnd && ranges[0].second > kFirst;
    if (guessed && !name.ends_with(".zip") && !name.ends_with(".png")) {
      EXPECT_EQ(own, nullptr) << name;
      EXPECT_TRUE(hurt && hurt->sha == sha) << name;
    } else if (ranges.size() == 1 || !across) {
      EXPECT_TRUE(own && own->sha == sha) << name;
      EXPECT_EQ(hurt, nullptr) << name;
    }
    if (ranges.size() == 1 || !across) {
      if (across && ranges.size() == 1) {
        ++contiguousAcross;
        if (ranges[0].first < kFirst) ++acrossStart;
        if (ranges[0].second >= kEnd) ++acrossEnd;
      }
      continue;
    }
    ++fragmentedAcross;
    EXPECT_EQ(own, nullptr) << name;
    EXPECT_NE(hurt, nullptr) << name;
  }
  // The fixture holds what it says: contiguous files in the stretch and over both its edges,
  // the two big files, the zip and the PNG fragmented across it.
  EXPECT_GE(contiguousAcross, 10u);
  EXPECT_EQ(acrossStart, 1u);
  EXPECT_EQ(acrossEnd, 1u);
  EXPECT_EQ(fragmentedAcross, 4u);
}

// Deleted files whose chains stepped over a live file, on a volume whose first FAT alone is
// damaged: a zeroed stretch over the live files' entries (a whole table sector, or a stretch
// from one sector that ends inside the next), or end and bad marks on the free clusters a
// deleted file went on in. Each deleted file comes back as from the intact table.
TEST_F(FatFormatters, DeletedFilesReadAsFromTheIntactTableWhenTheFirstIsDamaged) {
  ASSERT_TRUE(Run(R"SH(
mkdir -p del && head -c 70000 /dev/urandom > pad.bin
mkfs.fat -F 32 -s 1 -C base.img 40960 > /dev/null && mcopy -i base.img pad.bin ::/
for k in 1 2 3 4 5 6 7 8; do
  for f in b c x; do head -c 2048 /dev/urandom > $f$k.bin; done
  mcopy -i base.img b$k.bin c$k.bin x$k.bin ::/
done
for k in 1 2 3 4 5 6 7 8; do mdel -i base.img ::/b$k.bin ::/x$k.bin; done
python3 ')SH" VANTOMIR_SOURCE_DIR R"SH(/tests/fixtures/age_deleted_entries.py' base.img
# Back at cluster 2: each deleted file takes a gap, steps over a live file, takes the next gap.
printf '\x02\x00\x00\x00' | dd of=base.img bs=1 seek=$((512 + 0x1EC)) conv=notrunc status=none
for k in 1 2 3 4 5 6 7 8; do head -c 4096 /dev/urandom > del/d$k.bin; mcopy -i base.img del/d$k.bin ::/; done
for k in 1 2 3 4 5 6 7 8; do mdel -i base.img ::/d$k.bin; done
)SH"));
  const std::vector<BYTE> boot = Sector("base.img", 0);
  const UINT64 fat = Le16(boot.data() + 14) * 512ull;
  const auto deleted = Sources("del");
  ASSERT_EQ(deleted.size(), 8u);
  // The live files' clusters lie in the table's second sector; the gaps the deleted files went
  // on in (the x files') are marked end or bad in the first copy.
  std::vector<DWORD> gaps;
  DWORD splitEnd = 0;  // past the fourth live file's last cluster
  for (int k = 1; k <= 8; ++k) {
    const auto c = Ranges("base.img", "c" + std::to_string(k) + ".bin");
    ASSERT_EQ(c.size(), 1u);
    ASSERT_EQ(c[0].first / 128, 1u);
    for (DWORD x = c[0].second + 1; x <= c[0].second + 4; ++x) gaps.push_back(x);
    if (k == 4) splitEnd = c[0].second + 1;
  }
  // The split stretch starts in the first table sector, over the padding file's chain, and ends
  // inside the second, where the last four live files keep their entries.
  const DWORD splitFirst = 100;
  ASSERT_TRUE(Run(
      "cp base.img zeroed.img && cp base.img marked.img && cp base.img split.img && "
      "dd if=/dev/zero of=zeroed.img bs=512 count=1 conv=notrunc status=none seek=" +
      std::to_string(fat / 512 + 1) + " && dd if=/dev/zero of=split.img bs=4 conv=notrunc status=none seek=" +
      std::to_string(fat / 4 + splitFirst) + " count=" + std::to_string(splitEnd - splitFirst)));
  for (size_t i = 0; i < gaps.size(); ++i)
    Put32("marked.img", fat + gaps[i] * 4, i % 2 ? 0x0FFFFFF7 : 0x0FFFFFFF);
  for (const char* image : {"base.img", "zeroed.img", "marked.img", "split.img"}) {
    SCOPED_TRACE(image);
    const auto tree = ScanAndRecover(image);
    for (const auto& [name, sha] : deleted) EXPECT_EQ(Copies(tree, sha), 1u) << name;
  }
}

// A FAT16 volume whose two tables hold the same junk over 83 entries (the freed chains of a
// deleted folder; the live files' chains lie elsewhere): too much junk for the tables to look
// like tables, yet the volume is there, its root folder says so, and its live files come back
// whole under their names. Without the root folder the volume is told as not read.
TEST_F(FatFormatters, Fat16WithTheSameJunkInBothTablesKeepsItsLiveFiles) {
  ASSERT_TRUE(Run(R"SH(
mkdir -p live gone && mkfs.fat -F 16 -C junk.img 12288 > /dev/null && mmd -i junk.img ::/GONE ::/LIVE
for i in $(seq 1001 1040); do head -c $((1500 + i)) /dev/urandom > "gone/a long deleted picture name $i.jpg"; done
mcopy -i junk.img gone/* ::/GONE/
for i in $(seq 1001 1040); do head -c $((2500 + i)) /dev/urandom > live/F$i.BIN; done
mcopy -i junk.img live/* ::/LIVE/ && mdeltree -i junk.img ::/GONE
)SH"));
  const std::vector<BYTE> boot = Sector("junk.img", 0);
  const UINT64 reserved = Le16(boot.data() + 14), fatSectors = Le16(boot.data() + 22);
  // GONE's cluster and its files' clusters, freed; LIVE's cluster (3) and its files' (from 86 on)
  // keep their entries.
  ASSERT_EQ(Ranges("junk.img", "LIVE/F1001.BIN"), (std::vector<std::pair<DWORD, DWORD>>{{86, 87}}));
  for (UINT64 copy = 0; copy < 2; ++copy)
    for (DWORD k = 0; k < 83; ++k)
      Put32("junk.img", (reserved + copy * fatSectors) * 512 + (k == 0 ? 2 : k + 3) * 2, 0x8000 + 0x135 * k,
            2);
  const auto tree = ScanAndRecover("junk.img");
  const auto live = Sources("live");
  ASSERT_EQ(live.size(), 40u);
  for (const auto& [name, sha] : live) {
    const Recovered* own = Named(tree, name);
    EXPECT_TRUE(own && own->sha == sha) << name;
  }
  EXPECT_EQ(VolumesUnreadable.load(), 0u);
  // With its root folder wiped too nothing confirms the volume: the end of the scan says a volume
  // was seen and not listed.
  ASSERT_TRUE(Run("dd if=/dev/zero of=junk.img bs=512 count=1 conv=notrunc status=none seek=" +
                  std::to_string(reserved + 2 * fatSectors)));
  ScanAndRecover("junk.img");
  EXPECT_EQ(VolumesUnreadable.load(), 1u);
}

// A FAT16 volume of 51 files in folders, bare and inside an MBR partition, with one damage to its
// boot sector and its tables and root intact: the boot sector zeroed, its signature's 0x55
// cleared, its root-entry count, its sectors per FAT, its count of tables or its sector size
// changed, or its first 7 sectors zeroed (the boot sector and the first table's head). Every file
// comes back whole under its path. With its root folder wiped too nothing places the volume: it
// is told as not listed.
TEST_F(FatFormatters, Fat16WithADamagedBootSectorIsReadFromItsTablesAndRoot) {
  ASSERT_TRUE(Run(R"SH(
mkdir -p src/DOCS src/PICS "src/Long folder"
for i in $(seq 1 17); do
  head -c $((3000 + i * 397)) /dev/urandom > src/DOCS/a$i.bin
  head -c $((1000 + i * 1311)) /dev/urandom > "src/Long folder/long name b$i.dat"
  head -c $((500 + i * 77)) /dev/urandom > src/PICS/c$i.txt
done
mkfs.fat -F 16 -C bare.img 12288 > /dev/null && mcopy -s -i bare.img src/* ::/
truncate -s 14M disk.img && echo 'start=2048, size=24576, type=6' | sfdisk -q disk.img
dd if=bare.img of=disk.img bs=512 seek=2048 conv=notrunc status=none
)SH"));
  std::vector<std::pair<std::string, std::string>> files;
  for (const char* folder : {"DOCS", "PICS", "Long folder"})
    for (const auto& [name, sha] : Sources(std::string("src/") + folder))
      files.emplace_back(std::string(folder) + "/" + name, sha);
  ASSERT_EQ(files.size(), 51u);
  const std::vector<BYTE> boot = Sector("bare.img", 0);
  const DWORD rootEntries = Le16(boot.data() + 17), fatSectors = Le16(boot.data() + 22);
  const UINT64 root = Le16(boot.data() + 14) + 2ull * fatSectors;
  struct Damage {
    const char* what;
    UINT64 offset;  // inside the boot sector; when width is 0, value sectors from the start zeroed
    DWORD value;
    std::streamsize width;
    bool rootWiped;
  };
  const Damage damages[] = {
      {"boot sector zeroed", 0, 1, 0, false},
      // The boot sector and the first table's head: the second copy and the root place it.
      {"first 7 sectors zeroed", 0, 7, 0, false},
      {"signature's 0x55 cleared", 510, 0, 1, false},
      {"root entries halved", 17, rootEntries / 2, 2, false},
      {"root entries doubled", 17, rootEntries * 2, 2, false},
      {"sectors per FAT + 1", 22, fatSectors + 1, 2, false},
      {"one table said", 16, 1, 1, false},
      {"sectors of 1024 bytes said", 11, 1024, 2, false},
      {"boot sector zeroed, root wiped", 0, 1, 0, true},
      {"first 7 sectors zeroed, root wiped", 0, 7, 0, true},
  };
  for (const auto& [image, start] : {std::pair<std::string, UINT64>{"bare.img", 0}, {"disk.img", 2048}}) {
    for (const Damage& d : damages) {
      SCOPED_TRACE(image + ": " + d.what);
      ASSERT_TRUE(Run("cp " + image + " hurt.img"));
      const std::string zero = "dd if=/dev/zero of=hurt.img bs=512 conv=notrunc status=none seek=";
      if (d.width == 0) {
        ASSERT_TRUE(Run(zero + std::to_string(start) + " count=" + std::to_string(d.value)));
      } else {
        Put32("hurt.img", start * 512 + d.offset, d.value, d.width);
      }
      if (d.rootWiped) {
        ASSERT_TRUE(Run(zero + std::to_string(start + root) + " count=1"));
      }
      const auto tree = ScanAndRecover("hurt.img");
      if (d.rootWiped) {
        EXPECT_EQ(FatVolumesNotRebuilt.load() + VolumesUnreadable.load(), 1u);
        continue;
      }
      for (const auto& [path, sha] : files) {
        const Recovered* own = Named(tree, path);
        EXPECT_TRUE(own && own->sha == sha) << path;
      }
      EXPECT_EQ(FatVolumesNotRebuilt.load() + VolumesUnreadable.load(), 0u);
    }
  }
}

// A FAT32 card of 40 files in two folders and the root, with one layout field of its boot sector
// damaged, its backup boot sector right and then zeroed too, and with its first 16 sectors zeroed
// (boot sector, FSInfo and backup gone): the tables, the root folder and the backup place the
// volume, and every file comes back whole under its path. With its root folder wiped as well
// nothing tells the cluster size: the volume is told as not listed.
TEST_F(FatFormatters, Fat32WithOneDamagedBootFieldIsPlacedByItsBackupAndTables) {
  const auto files = MakeFat32Card();
  ASSERT_EQ(files.size(), 40u);
  const std::vector<BYTE> boot = Sector("card.img", 0);
  const DWORD fatSectors = Le32(boot.data() + 36), total = Le32(boot.data() + 32);
  const std::vector<BootDamage> damages = {
      {"sectors per FAT 1", 36, 1, 4},
      {"sectors per FAT doubled", 36, fatSectors * 2, 4},
      {"reserved sectors 8", 14, 8, 2},
      {"reserved sectors 64", 14, 64, 2},
      {"one table", 16, 1, 1},
      {"three tables", 16, 3, 1},
      {"8 sectors per cluster", 13, 8, 1},
      {"no sectors per cluster", 13, 0, 1},
      {"root cluster 5", 44, 5, 4},
      {"total sectors a quarter", 32, total / 4, 4},
      {"total sectors 0", 32, 0, 4},
      {"signature cleared", 510, 0, 2},
      {"first 16 sectors zeroed", 0, 0, 0},
  };
  ForEachBootDamage("card.img", damages, 16, 6, 1,
                    [&](const std::vector<Recovered>& tree) { ExpectEveryFileUnderItsPath(tree, files); });
  const std::string zero = "dd if=/dev/zero of=hurt.img bs=512 conv=notrunc status=none ";
  // The root folder wiped too: the folders alone lie at their clusters whatever the size.
  ASSERT_TRUE(Run("cp card.img hurt.img"));
  ASSERT_TRUE(Run(zero + "count=16"));
  ASSERT_TRUE(Run(zero + "count=8 seek=" + std::to_string(Le16(boot.data() + 14) + 2ull * fatSectors)));
  ScanAndRecover("hurt.img");
  EXPECT_EQ(FatVolumesNotRebuilt.load() + VolumesUnreadable.load(), 1u);
}

// The same card with its first table copy blank or overwritten and both boot sectors right: the
// two agreeing boot sectors stand, the second copy bearing them out, and every file comes back
// whole under its path. Placing the volume from where the first table start is found instead
// took the second copy for the first, and no file kept its path.
TEST_F(FatFormatters, Fat32WithItsFirstTableBlankStandsOnItsAgreeingBootSectors) {
  const auto files = MakeFat32Card();
  ASSERT_EQ(files.size(), 40u);
  const std::vector<BYTE> boot = Sector("card.img", 0);
  const std::string reserved = std::to_string(Le16(boot.data() + 14));
  const std::string fatSectors = std::to_string(Le32(boot.data() + 36));
  for (const char* fill : {"/dev/zero", "/dev/urandom"}) {
    SCOPED_TRACE(fill);
    ASSERT_TRUE(Run("cp card.img hurt.img && dd if=" + std::string(fill) + " of=hurt.img bs=512 seek=" +
                    reserved + " count=" + fatSectors + " conv=notrunc status=none"));
    ExpectEveryFileUnderItsPath(ScanAndRecover("hurt.img"), files);
  }
}

// The fields a FAT32 boot sector keeps at 0 (root entries at 17, the 16-bit sectors per FAT at 22)
// set to 1, 0xFFFF or 512, in the first boot sector and in both: they are taken as 0 and every
// file comes back whole under its path. Read as counts they made a fixed root or a table of
// another size, and every file came back under its own name with other bytes, or nothing did.
TEST_F(FatFormatters, Fat32FieldsKeptAtZeroAreTakenAsZero) {
  const auto files = MakeFat32Card();
  ASSERT_EQ(files.size(), 40u);
  for (const UINT64 offset : {17u, 22u})
    for (const DWORD value : {1u, 0xFFFFu, 512u})
      for (const bool both : {false, true}) {
        SCOPED_TRACE("offset " + std::to_string(offset) + " = " + std::to_string(value) +
                     (both ? " in both boot sectors" : ""));
        ASSERT_TRUE(Run("cp card.img hurt.img"));
        Put32("hurt.img", offset, value, 2);
        if (both) Put32("hurt.img", 6 * 512 + offset, value, 2);
        ExpectEveryFileUnderItsPath(ScanAndRecover("hurt.img"), files);
      }
}

// An exFAT card of 12 files (in the root and a folder, contiguous and chained through the table)
// with one field of its main boot sector damaged, its backup boot region right and then zeroed
// too, and with both boot regions zeroed: the root folder's bitmap and up-case entries, the
// tables behind them and the count the bitmap agrees on place the volume, and every file comes
// back whole under its path.
TEST_F(FatFormatters, ExfatWithOneDamagedBootFieldIsPlacedByItsOwnStructures) {
  if (!testsupport::HaveTool("mkfs.exfat")) GTEST_SKIP() << "mkfs.exfat is not installed";
  ASSERT_TRUE(Run("truncate -s 40M card.img && mkfs.exfat card.img > /dev/null && mkdir -p src"));
  std::vector<std::pair<std::string, std::string>> files;
  {
    exfatfixture::ExfatWriter w(d_ + "/card.img");
    const uint32_t folder = w.AddDir(w.Root(), "Photos");
    for (int i = 0; i < 12; ++i) {
      const std::string name = "file" + std::to_string(i) + ".bin";
      ASSERT_TRUE(Run("head -c " + std::to_string(20000 + 7000 * i) + " /dev/urandom > src/" + name));
      const std::string bytes = testsupport::ReadString(dir_ / "src" / name);
      w.AddFile(i % 2 ? folder : w.Root(), name, std::vector<uint8_t>(bytes.begin(), bytes.end()),
                i % 3 == 0);
      files.emplace_back((i % 2 ? "Photos/" : "") + name,
                         ShellOutput("sha256sum < '" + d_ + "/src/" + name + "'").substr(0, 64));
    }
    w.Save();
  }
  const std::vector<BYTE> boot = Sector("card.img", 0);
  const DWORD fatOffset = Le32(boot.data() + 80), heap = Le32(boot.data() + 88),
              root = Le32(boot.data() + 96);
  const std::vector<BootDamage> damages = {
      {"table offset 24", 80, 24, 4},
      {"table offset doubled", 80, fatOffset * 2, 4},
      {"table length 1", 84, 1, 4},
      {"heap offset moved", 88, heap + 64, 4},
      {"heap offset 0", 88, 0, 4},
      {"cluster count a third", 92, Le32(boot.data() + 92) / 3, 4},
      {"root cluster moved", 96, root + 3, 4},
      {"root cluster 0", 96, 0, 4},
      {"cluster shift + 2", 109, DWORD(boot[109] + 2), 1},
      {"4096-byte sectors", 108, 12, 1},
      {"volume length 4096", 72, 4096, 4},
      {"signature cleared", 510, 0, 2},
      {"name overwritten", 3, 0x58585858, 4},
      {"both boot regions zeroed", 0, 0, 0},
  };
  ForEachBootDamage("card.img", damages, 24, 12, 12, [&](const std::vector<Recovered>& tree) {
    for (const auto& [path, sha] : files) {
      const Recovered* own = Named(tree, path);
      EXPECT_TRUE(own && own->sha == sha) << path;
    }
    EXPECT_EQ(VolumesUnreadable.load(), 0u);
  });
}

}  // namespace

namespace {

// Whether got holds nothing but want's own bytes: a part of it from its start, then zeros.
bool OwnBytesThenZeros(const std::string& got, const std::string& want) {
  if (got.size() > want.size()) return false;
  size_t same = 0;
  while (same < got.size() && got[same] == want[same]) ++same;
  return std::all_of(got.begin() + ptrdiff_t(same), got.end(), [](char c) { return c == 0; });
}

}  // namespace

// Deleted files of every checked type on a FAT32 volume, each in one run of clusters: as made,
// with a camera's zeros after their end, with other bytes (a trailer) after it, a motion photo,
// and bytes of another kind under each type's name. The guess that a deleted file lies in one run
// holds for every one: each comes back whole, none damaged; but an MP3 stream without a length
// runs to its file's last cluster, so the bare one with other bytes or more than a cluster of
// zeros after it comes back damaged, its frames and no more.
TEST_F(FatFormatters, DeletedFilesInOneRunComeBackWholeWhateverFollowsTheirEnd) {
  for (const char* tool : {"convert", "jpegtran", "ffmpeg", "zip", "python3"})
    if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  InitFileTypeTable();  // files take their type, and so their check, from their extension
  ASSERT_TRUE(
      Run("bash '" VANTOMIR_SOURCE_DIR "/tests/fixtures/make_checked_files.sh' made > /dev/null 2>&1"));
  // The trailer is the same bytes every run: random bytes begin, now and then, with what reads as
  // one more tag or atom of the file's own structure (an FLV tag type and a size past the file's),
  // and no check can tell those from a structure that breaks.
  ASSERT_TRUE(Run(R"SH(
mkdir -p put
python3 -c "import random, sys; random.seed(7); sys.stdout.buffer.write(random.randbytes(5000))" > trailer
for f in made/*; do
  n=${f##*/}
  cp "$f" "put/$n"
  { cat "$f"; head -c 5000 /dev/zero; } > "put/zeros-$n"
  { cat "$f"; cat trailer; } > "put/trail-$n"
  head -c $((20000 + RANDOM % 9000)) /dev/urandom > "put/other-$n"
done
mkfs.fat -F 32 -s 1 -C vol.img 65536 > /dev/null
mcopy -i vol.img put/* ::/
mdel -i vol.img '::/*'
)SH"));
  const auto put = Sources("put");
  ASSERT_GE(put.size(), 4u * 24);
  const auto tree = ScanAndRecover("vol.img");
  // Each deleted file under its name (less the first character, which deleting takes) with its
  // bytes; carving may find the same bytes again elsewhere.
  const std::string cutNames[] = {"trail-bare.mp3", "zeros-bare.mp3"};
  for (const auto& [name, sha] : put) {
    if (std::find(std::begin(cutNames), std::end(cutNames), name) != std::end(cutNames)) continue;
    const std::string tail = name.substr(1);
    EXPECT_TRUE(std::any_of(tree.begin(), tree.end(), [&](const Recovered& r) {
      return r.sha == sha && r.path.size() > tail.size() &&
             r.path.compare(r.path.size() - tail.size(), tail.size(), tail) == 0;
    })) << name;
  }
  size_t cut = 0;
  for (const Recovered& r : tree) {
    if (r.path.find("rail-bare (damaged).mp3") != std::string::npos ||
        r.path.find("eros-bare (damaged).mp3") != std::string::npos) {
      ++cut;
      const std::string got = FileBytes(r.path), frames = FileBytes((dir_ / "made" / "bare.mp3").string());
      EXPECT_GE(got.size(), frames.size() / 2) << r.path;
      EXPECT_TRUE(OwnBytesThenZeros(got, frames)) << r.path;
      continue;
    }
    EXPECT_EQ(r.path.find(" (damaged)"), std::string::npos) << r.path;
  }
  EXPECT_EQ(cut, 2u);
}

// A deleted file of a type without a check, part of whose clusters a photo took later, the photo
// deleted since and its entry gone: nothing but the photo's header tells that the clusters from
// there on are not the file's. The file comes back damaged, holding its own first clusters and no
// byte of the photo; the photo comes back whole, carved.
TEST_F(FatFormatters, DeletedFileReadOnIntoAnotherFilesHeaderEndsThere) {
  if (!testsupport::HaveTool("convert")) GTEST_SKIP() << "convert is not installed";
  InitFileTypeTable();
  ASSERT_TRUE(Run(R"SH(
mkfs.fat -F 32 -s 1 -C vol.img 40960 > /dev/null
head -c 8192 /dev/urandom > alpha.bin
convert -size 48x48 xc: +noise Random -quality 80 pic.jpg
# The photo's entry goes into its own folder: mtools would reuse alpha's free slot in the root.
mmd -i vol.img ::/D
mcopy -i vol.img alpha.bin ::/
first=$(mshowfat -i vol.img ::/alpha.bin | grep -o '<[0-9]*' | tr -d '<')
mdel -i vol.img ::/alpha.bin
# The next free cluster after the hint: the photo takes alpha's ninth cluster on.
python3 -c "import struct; f=open('vol.img','r+b'); f.seek(512+0x1EC); f.write(struct.pack('<I', $first + 7))"
mcopy -i vol.img pic.jpg ::/D/
mdel -i vol.img ::/D/pic.jpg
# The photo's entries are written over: no entry names its clusters.
python3 - << 'PY'
f = open('vol.img', 'r+b'); b = bytearray(f.read())
bps, spc, res, nfats = b[11] | b[12] << 8, b[13], b[14] | b[15] << 8, b[16]
fatsz = int.from_bytes(b[36:40], 'little')
root = (res + nfats * fatsz) * bps
for e in range(root, root + 64 * spc * bps, 32):
    if b[e] == 0xE5 and b[e + 8:e + 11] == b'JPG':
        k = e
        while k > root and b[k - 32] == 0xE5 and b[k - 32 + 11] == 0x0F:
            k -= 32
        b[k:e + 32] = bytes(e + 32 - k)
f.seek(0); f.write(b)
PY
)SH"));
  const std::string alpha = FileBytes(d_ + "/alpha.bin"), pic = FileBytes(d_ + "/pic.jpg");
  ASSERT_GT(pic.size(), 1024u);
  const auto tree = ScanAndRecover("vol.img", READERR_KEEP);
  size_t damaged = 0;
  for (const Recovered& r : tree) {
    if (r.path.find("lpha") == std::string::npos) continue;
    EXPECT_NE(r.path.find(" (damaged)"), std::string::npos) << r.path;
    const std::string got = FileBytes(r.path);
    EXPECT_TRUE(OwnBytesThenZeros(got, alpha)) << r.path;
    EXPECT_EQ(got.compare(0, 4096, alpha, 0, 4096), 0) << r.path;
    ++damaged;
  }
  EXPECT_EQ(damaged, 1u);
  EXPECT_GE(Copies(tree, ShellOutput("sha256sum < '" + d_ + "/pic.jpg'").substr(0, 64)), 1u);
}

// A deleted text whose cluster lies inside the contiguous guess of a song made later and deleted
// since, the song fragmented around the text (live when it was written): the song's guess runs
// over the text and its frames break there, so its check refuses it, and a refused guess proves
// nothing. The text comes back whole under its name; the song comes back damaged with its own
// first bytes, never whole. With the text's cluster given the song's frames instead (the text
// overwritten) the text is never written under its name with the song's bytes.
TEST_F(FatFormatters, ATextInsideALaterSongsRefusedGuessComesBackWhole) {
  if (!testsupport::HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  InitFileTypeTable();
  ASSERT_TRUE(Run(R"SH(
ffmpeg -v quiet -f lavfi -i sine=frequency=440:duration=12 -ac 1 -b:a 64k -y "Voice memo.mp3"
head -c 12288 /dev/urandom > alpha.bin
seq 1 300 > "Shopping note.txt"
head -c 20000 /dev/urandom > beta.bin
mkfs.fat -F 32 -s 1 -C vol.img 40960 > /dev/null
mcopy -i vol.img alpha.bin "Shopping note.txt" beta.bin ::/
mdel -i vol.img ::/alpha.bin
# The next free cluster from the volume's start: the song takes alpha's clusters, then those after
# beta, around the text.
python3 -c "import struct; f=open('vol.img','r+b'); f.seek(512+0x1EC); f.write(struct.pack('<I', 2))"
# The song is made in a later second than the text: the entries' times order them.
sleep 2
mcopy -i vol.img "Voice memo.mp3" ::/
mdel -i vol.img "::/Shopping note.txt" "::/Voice memo.mp3"
)SH"));
  const std::string note = FileBytes(d_ + "/Shopping note.txt"), song = FileBytes(d_ + "/Voice memo.mp3");
  ASSERT_GT(song.size(), 24u * 512);
  for (const bool overwritten : {false, true}) {
    SCOPED_TRACE(overwritten ? "the text's clusters given the song's frames" : "the text intact");
    ASSERT_TRUE(Run("cp vol.img hurt.img"));
    if (overwritten) {
      // The song's bytes that follow its first 24 clusters, where the text lies.
      const std::vector<BYTE> boot = Sector("vol.img", 0);
      const UINT64 dataStart = Le16(boot.data() + 14) + 2ull * Le32(boot.data() + 36);
      const std::string firsts = ShellOutput("cd '" + d_ + "' && mshowfat -i vol.img ::/beta.bin");
      const DWORD beta = DWORD(std::stoul(firsts.substr(firsts.find('<') + 1)));
      const DWORD noteSectors = DWORD((note.size() + 511) / 512);
      ASSERT_TRUE(
          Run("dd if='Voice memo.mp3' of=hurt.img bs=512 skip=24 count=" + std::to_string(noteSectors) +
              " seek=" + std::to_string(dataStart + beta - 2 - noteSectors) + " conv=notrunc status=none"));
    }
    const auto tree = ScanAndRecover("hurt.img", READERR_KEEP);
    // Deleted files: listed in the deleted files' folder.
    const auto listed = [&](const std::string& name) -> const Recovered* {
      for (const Recovered& r : tree)
        if (r.path.size() > name.size() &&
            r.path.compare(r.path.size() - name.size() - 1, std::string::npos, "/" + name) == 0)
          return &r;
      return nullptr;
    };
    const Recovered* text = listed("Shopping note.txt");
    if (overwritten) {
      EXPECT_TRUE(text == nullptr || FileBytes(text->path) == note) << (text ? text->path : "");
    } else {
      ASSERT_NE(text, nullptr);
      EXPECT_EQ(FileBytes(text->path), note);
    }
    const Recovered* whole = listed("Voice memo.mp3");
    EXPECT_TRUE(whole == nullptr || FileBytes(whole->path) == song) << whole->path;
    const Recovered* hurt = listed("Voice memo (damaged).mp3");
    ASSERT_NE(hurt, nullptr);
    const std::string got = FileBytes(hurt->path);
    EXPECT_EQ(got.compare(0, 12288, song, 0, 12288), 0);
  }
}

// A card deleted twice over: an old photo deleted, a later photo written from before it over all its
// clusters and deleted too, and a live photo written since over the later one's first cluster. The
// later entry still proves it was written after the old one: the old photo never comes back under
// its name with the later one's middle.
TEST_F(FatFormatters, AnEntryWhoseFirstClusterALiveFileTookStillCountsAsLater) {
  if (!testsupport::HaveTool("convert")) GTEST_SKIP() << "convert is not installed";
  InitFileTypeTable();
  ASSERT_TRUE(Run(R"SH(
convert -size 70x70 xc: +noise Random -quality 80 Old.jpg
convert -size 160x160 xc: +noise Random -quality 80 Middle.jpg
convert -size 16x16 xc: +noise Random -quality 80 Last.jpg
head -c 8704 /dev/urandom > pad.bin
mkfs.fat -F 32 -s 1 -C vol.img 40960 > /dev/null
mmd -i vol.img ::/A
mmd -i vol.img ::/B
mcopy -i vol.img pad.bin ::/
mcopy -i vol.img Old.jpg ::/
first=$(mshowfat -i vol.img ::/pad.bin | grep -o '<[0-9]*' | tr -d '<')
mdel -i vol.img ::/pad.bin ::/Old.jpg
# Each photo in a later second, each written from the pad's first cluster on.
hint() { python3 -c "import struct; f=open('vol.img','r+b'); f.seek(512+0x1EC); f.write(struct.pack('<I', $first - 1))"; }
sleep 2
hint
mcopy -i vol.img Middle.jpg ::/A/
mdel -i vol.img ::/A/Middle.jpg
sleep 2
hint
mcopy -i vol.img Last.jpg ::/B/
)SH"));
  const std::string old = FileBytes(d_ + "/Old.jpg"), last = FileBytes(d_ + "/Last.jpg");
  for (const DWORD mode : {READERR_CLEAR, READERR_KEEP, READERR_IGNORE}) {
    SCOPED_TRACE(mode);
    const auto tree = ScanAndRecover("vol.img", mode);
    for (const Recovered& r : tree)
      if (r.path.size() > 8 && r.path.compare(r.path.size() - 8, 8, "/Old.jpg") == 0) {
        EXPECT_EQ(FileBytes(r.path), old) << r.path;
      }
    const Recovered* live = Named(tree, "B/Last.jpg");
    EXPECT_TRUE(live && FileBytes(live->path) == last);
  }
}

// A photo deleted and its clusters taken within the same two seconds by a video, deleted too: both
// entries name the same first cluster and carry one time, so time orders nothing; the video's
// header opening that cluster does. On an exFAT card (the project's writer) and a FAT32 one
// (mtools, the two entries' times made alike): the photo never comes back under its name with the
// video's bytes, and the video comes back whole.
TEST_F(FatFormatters, EntriesOfOneTimeNamingOneClusterAreToldApartByItsHeader) {
  for (const char* tool : {"convert", "ffmpeg", "mkfs.exfat"})
    if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  InitFileTypeTable();
  ASSERT_TRUE(Run(R"SH(
convert -size 64x64 xc: +noise Random -quality 90 Photo.jpg
ffmpeg -v quiet -f lavfi -i testsrc=size=160x120:rate=15 -t 2 -pix_fmt yuv420p -y Clip.mp4
truncate -s 32M card.img && mkfs.exfat -c 4K card.img > /dev/null
mkfs.fat -F 32 -s 1 -C vol.img 40960 > /dev/null
mmd -i vol.img ::/D
mcopy -i vol.img Photo.jpg ::/
first=$(mshowfat -i vol.img ::/Photo.jpg | grep -o '<[0-9]*' | tr -d '<')
mdel -i vol.img ::/Photo.jpg
# The next free cluster: the video takes the photo's.
python3 -c "import struct; f=open('vol.img','r+b'); f.seek(512+0x1EC); f.write(struct.pack('<I', $first - 1))"
mcopy -i vol.img Clip.mp4 ::/D/
mdel -i vol.img ::/D/Clip.mp4
# Both entries carry the photo's times.
python3 - << 'PY'
f = open('vol.img', 'r+b'); b = bytearray(f.read())
spc, res, nfats = b[13], b[14] | b[15] << 8, b[16]
fatsz = int.from_bytes(b[36:40], 'little')
data = (res + nfats * fatsz) * 512
entries = [e for e in range(data, data + 64 * spc * 512, 32) if b[e] == 0xE5 and b[e + 11] != 0x0F]
photo = next(e for e in entries if b[e + 8:e + 11] == b'JPG')
for e in entries:
    if b[e + 8:e + 11] == b'MP4':
        b[e + 13:e + 26] = b[photo + 13:photo + 26]
f.seek(0); f.write(b)
PY
)SH"));
  const std::string photo = FileBytes(d_ + "/Photo.jpg"), clip = FileBytes(d_ + "/Clip.mp4");
  ASSERT_GT(clip.size(), photo.size());
  {
    exfatfixture::ExfatWriter card((dir_ / "card.img").string());
    card.AddFileAs(card.Root(), "Photo.jpg", std::vector<uint8_t>(photo.begin(), photo.end()),
                   exfatfixture::ExfatWriter::Layout::FirstFree);
    card.Delete(card.Root(), "Photo.jpg");
    card.AddFileAs(card.Root(), "Clip.mp4", std::vector<uint8_t>(clip.begin(), clip.end()),
                   exfatfixture::ExfatWriter::Layout::FirstFree);
    card.Delete(card.Root(), "Clip.mp4");
    card.Save();
  }
  for (const char* image : {"card.img", "vol.img"}) {
    SCOPED_TRACE(image);
    const auto tree = ScanAndRecover(image, READERR_KEEP);
    bool clipWhole = false;
    for (const Recovered& r : tree) {
      if (r.path.size() > 9 && r.path.compare(r.path.size() - 9, 9, "Photo.jpg") == 0) {
        EXPECT_EQ(FileBytes(r.path), photo) << r.path;
      }
      if (r.path.find("/Clip.mp4") != std::string::npos || r.path.find("/lip.mp4") != std::string::npos)
        clipWhole = clipWhole || FileBytes(r.path) == clip;
    }
    EXPECT_TRUE(clipWhole);
  }
}

// Two deleted files of random data, the later written over the earlier's clusters within the same
// two seconds, 10 ms apart by their entries: on exFAT (both contiguous, and the later one's chain
// spread over every other cluster) and on FAT32 (its creation time's steps). Nothing in the data
// tells them apart; the steps do: the later file comes back whole, the earlier one never under its
// name with the later one's bytes.
TEST_F(FatFormatters, EntriesOfOneTwoSecondStepAreOrderedByTheir10msSteps) {
  if (!testsupport::HaveTool("mkfs.exfat")) GTEST_SKIP() << "mkfs.exfat is not installed";
  ASSERT_TRUE(Run(R"SH(
head -c 40000 /dev/urandom > Early.bin && head -c 30000 /dev/urandom > Late.bin
for k in 1 2; do truncate -s 32M card$k.img && mkfs.exfat -c 4K card$k.img > /dev/null; done
mkfs.fat -F 32 -s 1 -C vol.img 40960 > /dev/null
mmd -i vol.img ::/D
mcopy -i vol.img Early.bin ::/
first=$(mshowfat -i vol.img ::/Early.bin | grep -o '<[0-9]*' | tr -d '<')
mdel -i vol.img ::/Early.bin
python3 -c "import struct; f=open('vol.img','r+b'); f.seek(512+0x1EC); f.write(struct.pack('<I', $first - 1))"
# In another folder, so that its entry does not take the earlier one's place.
mcopy -i vol.img Late.bin ::/D/
mdel -i vol.img ::/D/Late.bin
# One creation time for both, the later one 0.5 s on within its two-second step.
python3 - << 'PY'
f = open('vol.img', 'r+b'); b = bytearray(f.read())
spc, res, nfats = b[13], b[14] | b[15] << 8, b[16]
data = (res + nfats * int.from_bytes(b[36:40], 'little')) * 512
for e in range(data, data + 2 * spc * 512, 32):  # the root's and D's entries, not the data after them
    if b[e] == 0xE5 and b[e + 1:e + 11] in (b'ARLY   BIN', b'ATE    BIN'):
        b[e + 13] = 50 if b[e + 1:e + 11] == b'ATE    BIN' else 0
        b[e + 14:e + 18] = bytes([0, 0x60, 0x55, 0x54])
f.seek(0); f.write(b)
PY
)SH"));
  const std::string early = FileBytes(d_ + "/Early.bin"), late = FileBytes(d_ + "/Late.bin");
  using Layout = exfatfixture::ExfatWriter::Layout;
  const std::pair<const char*, Layout> cards[] = {{"card1.img", Layout::Contiguous},
                                                  {"card2.img", Layout::Interleaved}};
  for (const auto& [image, layout] : cards) {
    exfatfixture::ExfatWriter card((dir_ / image).string());
    card.SetTime(2024, 5, 6, 7, 8, 10, 2);
    card.AddFileAs(card.Root(), "Early.bin", std::vector<uint8_t>(early.begin(), early.end()),
                   Layout::Contiguous);
    card.Delete(card.Root(), "Early.bin");
    card.SetTime(2024, 5, 6, 7, 8, 10, 40);
    card.AddFileAs(card.Root(), "Late.bin", std::vector<uint8_t>(late.begin(), late.end()), layout);
    card.Delete(card.Root(), "Late.bin");
    card.Save();
  }
  for (const char* image : {"card1.img", "card2.img", "vol.img"})
    for (const DWORD mode : {READERR_KEEP, READERR_IGNORE}) {
      SCOPED_TRACE(std::string(image) + (mode == READERR_KEEP ? ", keep" : ", zeros"));
      bool lateWhole = false;
      for (const Recovered& r : ScanAndRecover(image, mode)) {
        const std::string name = r.path.substr(r.path.rfind('/') + 1);
        if (name == "Early.bin" || name == "EARLY.BIN") {
          EXPECT_TRUE(FileBytes(r.path) == early) << r.path;
        }
        if (name == "Late.bin" || name == "LATE.BIN" || name == "_ATE.BIN")
          lateWhole = lateWhole || FileBytes(r.path) == late;
      }
      EXPECT_TRUE(lateWhole);
    }
}

// Two deleted files of random data whose entries state overlapping runs, made at the very same
// time (to its 10 ms): nothing tells whose the clusters they share are. Neither comes back whole
// under its name; the one that starts first keeps, as damaged, the clusters before the other's
// claim (an older deleted file's, which it took), and under "skip" neither is written, all three
// counted.
TEST_F(FatFormatters, ClustersEntriesOfOneTimeClaimAlikeAreNobodysWhole) {
  if (!testsupport::HaveTool("mkfs.exfat")) GTEST_SKIP() << "mkfs.exfat is not installed";
  ASSERT_TRUE(Run(R"SH(
head -c 40000 /dev/urandom > First.bin && head -c 30000 /dev/urandom > Second.bin
head -c 12288 /dev/urandom > Older.bin
truncate -s 32M card.img && mkfs.exfat -c 4K card.img > /dev/null
)SH"));
  const std::string first = FileBytes(d_ + "/First.bin"), second = FileBytes(d_ + "/Second.bin"),
                    older = FileBytes(d_ + "/Older.bin");
  {
    using Layout = exfatfixture::ExfatWriter::Layout;
    exfatfixture::ExfatWriter card((dir_ / "card.img").string());
    // Three clusters before the first file, so that the second starts before it.
    card.SetTime(2024, 5, 6, 7, 8, 4);
    card.AddFileAs(card.Root(), "Older.bin", std::vector<uint8_t>(older.begin(), older.end()),
                   Layout::Contiguous);
    card.SetTime(2024, 5, 6, 7, 8, 10, 2);
    card.AddFileAs(card.Root(), "First.bin", std::vector<uint8_t>(first.begin(), first.end()),
                   Layout::Contiguous);
    card.Delete(card.Root(), "First.bin");
    card.Delete(card.Root(), "Older.bin");
    card.AddFileAs(card.Root(), "Second.bin", std::vector<uint8_t>(second.begin(), second.end()),
                   Layout::Contiguous);
    card.Delete(card.Root(), "Second.bin");
    card.Save();
  }
  for (const DWORD mode : {READERR_KEEP, READERR_IGNORE, READERR_CLEAR}) {
    SCOPED_TRACE(mode == READERR_KEEP ? "keep" : mode == READERR_IGNORE ? "zeros" : "skip");
    RecoverJob job;
    std::map<std::string, std::string> got = RecoveredByName("card.img", mode, &job, ".bin");
    for (const char* name : {"First.bin", "Second.bin", "Older.bin"}) EXPECT_EQ(got.count(name), 0u) << name;
    EXPECT_EQ(got.count("First (damaged).bin"), 0u);  // nothing of it is its own for sure
    if (mode == READERR_CLEAR) {
      EXPECT_TRUE(got.empty());
      EXPECT_EQ(job.filesFailed, 3u);
    } else {
      ASSERT_EQ(got.count("Second (damaged).bin"), 1u);
      const std::string& kept = got["Second (damaged).bin"];
      EXPECT_TRUE(kept.substr(0, 12288) == second.substr(0, 12288));
      EXPECT_EQ(kept.size(), mode == READERR_KEEP ? 12288u : second.size());
      EXPECT_EQ(job.filesOverwritten, 1u);
    }
  }
}

// A deleted file of random data whose run a live file steps into: made after it, the live file was
// written over it (from its eleventh cluster on, or from its twelfth with its first cluster
// elsewhere), and the deleted one is cut there (damaged under "keep" and "zeros", left out under
// "skip", never whole under its name); made before it, the deleted one was written around it and
// comes back whole.
TEST_F(FatFormatters, ADeletedFileALaterLiveFileWroteIntoIsCutThere) {
  ASSERT_TRUE(Run(R"SH(
head -c 20480 /dev/urandom > A.bin && head -c 2560 /dev/urandom > L.bin
hint() { python3 -c "import struct; f=open('$1','r+b'); f.seek(512+0x1EC); f.write(struct.pack('<I', $2))"; }
# Over: the file, deleted, then the live one written into its eleventh cluster on.
mkfs.fat -F 32 -s 1 -C over.img 40960 > /dev/null && mmd -i over.img ::/D && mcopy -i over.img A.bin ::/
first=$(mshowfat -i over.img ::/A.bin | grep -o '<[0-9]*' | tr -d '<')
mdel -i over.img ::/A.bin
python3 ')SH" VANTOMIR_SOURCE_DIR R"SH(/tests/fixtures/age_deleted_entries.py' over.img
hint over.img $((first + 9)) && mcopy -i over.img L.bin ::/D/
# Chained: as over, the live one's first cluster far away and the rest of its chain moved into the
# file's twelfth cluster on.
mkfs.fat -F 32 -s 1 -C chained.img 40960 > /dev/null && mmd -i chained.img ::/D && mcopy -i chained.img A.bin ::/
mdel -i chained.img ::/A.bin
python3 ')SH" VANTOMIR_SOURCE_DIR R"SH(/tests/fixtures/age_deleted_entries.py' chained.img
hint chained.img $((first + 40)) && mcopy -i chained.img L.bin ::/D/
python3 - chained.img $(mshowfat -i chained.img ::/D/L.bin | grep -o '<[0-9]*' | tr -d '<') $((first + 11)) << 'PY'
import struct, sys
f = open(sys.argv[1], 'r+b'); b = bytearray(f.read())
lfirst, to = int(sys.argv[2]), int(sys.argv[3])
spc, res, nfats = b[13], b[14] | b[15] << 8, b[16]
fatsz = struct.unpack_from('<I', b, 36)[0]
data = (res + nfats * fatsz) * 512
at = lambda c: data + (c - 2) * spc * 512
moved = list(range(to, to + 4))
for k, c in enumerate(range(lfirst + 1, lfirst + 5)):
    b[at(moved[k]):at(moved[k]) + 512] = b[at(c):at(c) + 512]
for n in range(nfats):
    fat = (res + n * fatsz) * 512
    put = lambda c, v: struct.pack_into('<I', b, fat + 4 * c, v)
    put(lfirst, moved[0])
    for k in range(3): put(moved[k], moved[k + 1])
    put(moved[3], 0x0FFFFFFF)
    for c in range(lfirst + 1, lfirst + 5): put(c, 0)
f.seek(0); f.write(b)
PY
# Around: the live one first, ten clusters on, then the file written around it and deleted.
mkfs.fat -F 32 -s 1 -C around.img 40960 > /dev/null && mmd -i around.img ::/D
hint around.img 13 && mcopy -i around.img L.bin ::/D/
hint around.img 3 && mcopy -i around.img A.bin ::/ && mdel -i around.img ::/A.bin
)SH"));
  const std::string own = FileBytes(d_ + "/A.bin");
  const std::pair<const char*, size_t> cut[] = {{"over.img", 5120}, {"chained.img", 5632}};
  for (const auto& [image, ownBytes] : cut)
    for (const DWORD mode : {READERR_KEEP, READERR_IGNORE, READERR_CLEAR}) {
      SCOPED_TRACE(std::string(image) + (mode == READERR_KEEP     ? ", keep"
                                         : mode == READERR_IGNORE ? ", zeros"
                                                                  : ", skip"));
      std::map<std::string, std::string> got = RecoveredByName(image, mode);
      EXPECT_EQ(got.count("!.bin"), 0u);
      if (mode == READERR_CLEAR) {
        EXPECT_EQ(got.count("! (damaged).bin"), 0u);
        continue;
      }
      ASSERT_EQ(got.count("! (damaged).bin"), 1u);
      const std::string& kept = got["! (damaged).bin"];
      EXPECT_TRUE(kept.substr(0, ownBytes) == own.substr(0, ownBytes));
      EXPECT_EQ(kept.size(), mode == READERR_KEEP ? ownBytes : own.size());
      EXPECT_EQ(kept.find_first_not_of('\0', ownBytes), std::string::npos);
    }
  bool whole = false;
  for (const Recovered& r : ScanAndRecover("around.img", READERR_KEEP))
    whole = whole || (r.path.ends_with("/!.bin") && FileBytes(r.path) == own);
  EXPECT_TRUE(whole);
}

// Deleted shots of one time over each other's clusters, told apart by what their first clusters
// hold and by their types' checks. On an exFAT card, a PNG whose first cluster lies inside a later
// PNG (no header of its own there) and whose run goes on over a JPEG's first cluster; on a FAT32
// card, a photo deleted and a larger one taken over its first cluster in the same second. The
// shots whose headers open their first clusters and whose data holds come back whole; the one
// written over is never written under its name.
TEST_F(FatFormatters, ShotsOfOneTimeAreToldApartByTheirFirstClustersAndChecks) {
  for (const char* tool : {"convert", "mkfs.exfat"})
    if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  InitFileTypeTable();
  ASSERT_TRUE(Run(R"SH(
convert -size 160x160 xc: +noise Random Inner.png && convert -size 120x120 xc: +noise Random Outer.png
convert -size 60x60 xc: +noise Random -quality 90 Shot.jpg && head -c 12288 /dev/urandom > Older.bin
convert -size 40x40 xc: +noise Random -quality 90 First.jpg
convert -size 90x90 xc: +noise Random -quality 90 Second.jpg
truncate -s 32M card.img && mkfs.exfat -c 4K card.img > /dev/null
mkfs.fat -F 32 -s 1 -C vol.img 40960 > /dev/null && mmd -i vol.img ::/D
mcopy -i vol.img First.jpg ::/
first=$(mshowfat -i vol.img ::/First.jpg | grep -o '<[0-9]*' | tr -d '<')
mdel -i vol.img ::/First.jpg
python3 -c "import struct; f=open('vol.img','r+b'); f.seek(512+0x1EC); f.write(struct.pack('<I', $first - 1))"
mcopy -i vol.img Second.jpg ::/D/ && mdel -i vol.img ::/D/Second.jpg
)SH"));
  auto bytes = [&](const char* name) {
    const std::string b = FileBytes(d_ + "/" + name);
    return std::vector<uint8_t>(b.begin(), b.end());
  };
  {
    using Layout = exfatfixture::ExfatWriter::Layout;
    exfatfixture::ExfatWriter card((dir_ / "card.img").string());
    card.SetTime(2024, 5, 6, 7, 8, 4);
    card.AddFileAs(card.Root(), "Older.bin", bytes("Older.bin"), Layout::Contiguous);
    card.SetTime(2024, 5, 6, 7, 8, 10, 2);
    card.AddFileAs(card.Root(), "Inner.png", bytes("Inner.png"), Layout::Contiguous);
    card.Delete(card.Root(), "Inner.png");
    card.Delete(card.Root(), "Older.bin");
    // The outer PNG starts before the inner one and ends inside it; the JPEG follows inside it too.
    card.AddFileAs(card.Root(), "Outer.png", bytes("Outer.png"), Layout::Contiguous);
    card.AddFileAs(card.Root(), "Shot.jpg", bytes("Shot.jpg"), Layout::Contiguous);
    card.Delete(card.Root(), "Outer.png");
    card.Delete(card.Root(), "Shot.jpg");
    card.Save();
  }
  const size_t outer = FileBytes(d_ + "/Outer.png").size(), inner = FileBytes(d_ + "/Inner.png").size();
  ASSERT_GT(outer, 12288u);                // over the inner PNG's first cluster
  ASSERT_LT(outer + 8192, 12288 + inner);  // and the JPEG's first cluster inside it too
  struct Case {
    const char* image;
    std::vector<const char*> whole, never;
  } cases[] = {
      {"card.img", {"Outer.png", "Shot.jpg"}, {"Inner.png"}},
      {"vol.img", {"Second.jpg"}, {"First.jpg"}},
  };
  for (const Case& c : cases)
    for (const DWORD mode : {READERR_KEEP, READERR_IGNORE}) {
      SCOPED_TRACE(std::string(c.image) + (mode == READERR_KEEP ? ", keep" : ", zeros"));
      std::map<std::string, std::string> got = RecoveredByName(c.image, mode);
      for (const char* name : c.whole)
        EXPECT_TRUE(got.count(name) && got[name] == FileBytes(d_ + "/" + name)) << name;
      for (const char* name : c.never) EXPECT_EQ(got.count(name), 0u) << name;
    }
}

// Live files of many types fragmented over the clusters of deleted files, their chains zeroed in
// both tables, and a deleted fragmented JPEG: a broken chain is never read on into a cluster a
// record names as its first or one that starts with a file header, and a guess its type's check
// refuses is never written. Under every read-error choice no file comes back under its own name
// with another file's bytes, a damaged one holds only its own bytes (then zeros), and no sector
// is counted unreadable; the contiguous files whose chains cross the stretch come back whole,
// as damaged (a guess of a type without a check).
TEST_F(FatFormatters, ABrokenChainIsNeverReadOnIntoAnotherFile) {
  for (const char* tool : {"zip", "python3", "mshowfat", "convert", "ffmpeg"})
    if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  InitFileTypeTable();  // files take their type from their extension: the pictures, zip, docx, mp3 are
                        // checked
  ASSERT_TRUE(Run("bash '" VANTOMIR_SOURCE_DIR "/tests/fixtures/make_broken_chains.sh' fx > /dev/null"));
  const auto fragmented = Sources("fx/src");
  const auto whole = Sources("fx/whole");
  ASSERT_EQ(fragmented.size(), 7u);
  ASSERT_EQ(whole.size(), 3u);
  const std::string gone = FileBytes(d_ + "/fx/deleted/gone.jpg");
  // The deleted JPEG by the end of its name (a deleted entry keeps no first character).
  auto deletedCopies = [](const std::vector<Recovered>& tree, const std::string& tail) {
    return std::count_if(tree.begin(), tree.end(), [&](const Recovered& r) {
      return r.path.size() > tail.size() &&
             r.path.compare(r.path.size() - tail.size(), tail.size(), tail) == 0;
    });
  };

  // On the intact table every live file is whole; the deleted JPEG's guess runs into a deleted
  // file's clusters, fails its check and is damaged, holding only its first cluster.
  const auto intact = ScanAndRecover("fx/intact.img", READERR_KEEP);
  for (const auto& [name, sha] : fragmented) {
    const Recovered* own = Named(intact, name);
    EXPECT_TRUE(own && own->sha == sha) << name;
  }
  EXPECT_EQ(deletedCopies(intact, "one.jpg"), 0);
  ASSERT_EQ(deletedCopies(intact, "one (damaged).jpg"), 1);
  for (const Recovered& r : intact)
    if (r.path.ends_with("one (damaged).jpg")) {
      EXPECT_EQ(FileBytes(r.path), gone.substr(0, 512));
    }

  for (const DWORD mode : {READERR_CLEAR, READERR_KEEP, READERR_IGNORE}) {
    SCOPED_TRACE(mode);
    RecoverJob job;
    const auto tree = ScanAndRecover("fx/chains.img", mode, &job);
    size_t broken = 0;
    for (const auto& [name, sha] : fragmented) {
      const std::string want = FileBytes(d_ + "/fx/src/" + name);
      const size_t dot = name.rfind('.');
      const Recovered* own = Named(tree, name);
      const Recovered* hurt = Named(tree, name.substr(0, dot) + " (damaged)" + name.substr(dot));
      if (own) {
        EXPECT_EQ(own->sha, sha) << name;
        continue;
      }
      ++broken;
      EXPECT_EQ(hurt != nullptr, mode != READERR_CLEAR) << name;
      if (!hurt) continue;
      const std::string got = FileBytes(hurt->path);
      EXPECT_TRUE(OwnBytesThenZeros(got, want)) << name;
      if (mode == READERR_IGNORE) {
        EXPECT_EQ(got.size(), want.size()) << name;
      }
    }
    // The contiguous files whose chains cross the stretch are read on over their own clusters: a
    // guess no check confirms, damaged, whole under "keep".
    size_t guessed = 0;
    for (const auto& [name, sha] : whole) {
      const std::string want = FileBytes(d_ + "/fx/whole/" + name);
      const Recovered* own = Named(tree, name);
      const Recovered* hurt = Named(tree, name.substr(0, name.size() - 4) + " (damaged).bin");
      if (own) {
        EXPECT_EQ(own->sha, sha) << name;
        continue;
      }
      ++guessed;
      EXPECT_EQ(hurt != nullptr, mode != READERR_CLEAR) << name;
      if (!hurt) continue;
      const std::string got = FileBytes(hurt->path);
      if (mode == READERR_KEEP) {
        EXPECT_EQ(got, want) << name;
      }
      if (mode == READERR_IGNORE) {
        EXPECT_TRUE(OwnBytesThenZeros(got, want) && got.size() == want.size()) << name;
      }
    }
    EXPECT_EQ(guessed, 2u);
    EXPECT_EQ(deletedCopies(tree, "one.jpg"), 0);
    // Each fragmented file is cut at its break (the fixture breaks all seven).
    EXPECT_EQ(broken, fragmented.size());
    EXPECT_EQ(job.unreadableSectors, 0u);
    if (mode == READERR_CLEAR) {
      EXPECT_EQ(job.filesDamaged, 0u);
      // And the deleted JPEG.
      EXPECT_EQ(job.failCounts[size_t(SaveFail::ChainBroken)], broken + 1 + guessed);
    } else {
      EXPECT_EQ(job.filesChainBroken, broken + 1 + guessed);
      // And the deleted files that files made later took from a cluster on, cut there: told apart.
      const size_t heldDeleted = size_t(std::count_if(tree.begin(), tree.end(), [](const Recovered& r) {
        return r.path.find("/Deleted ") != std::string::npos &&
               r.path.find(" (damaged)") != std::string::npos && !r.path.ends_with("one (damaged).jpg");
      }));
      EXPECT_EQ(job.filesOverwritten, heldDeleted);
      EXPECT_EQ(job.filesDamaged, job.filesChainBroken + job.filesOverwritten);
      EXPECT_EQ(job.failCounts[size_t(SaveFail::ChainBroken)], 0u);
    }
  }
}

// The fixture's second volume: live files whose chains, first entry and all, are zeroed over the
// holes between deleted files (whose entries name their first clusters, or were reused since),
// and files whose middle entry is zeroed with another live file's piece after it, their own
// rests intact at the volume's end. Under every read-error choice no file comes back under its
// own name with other bytes: a guess no check confirms is damaged, whole under "keep", its own
// bytes then zeros under "zeros", left out under "skip". Each file's own rest is taken over the
// other file's piece: the PNG passes its check whole, the others are whole under "keep".
TEST_F(FatFormatters, GuessedChainsComeBackUnderTheirNamesOnlyWhereAChecksTakesThem) {
  for (const char* tool : {"zip", "python3", "mshowfat", "convert", "ffmpeg"})
    if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  InitFileTypeTable();
  ASSERT_TRUE(Run("bash '" VANTOMIR_SOURCE_DIR "/tests/fixtures/make_broken_chains.sh' fx > /dev/null"));
  const auto guessed = Sources("fx/guess");
  ASSERT_EQ(guessed.size(), 12u);
  for (const DWORD mode : {READERR_CLEAR, READERR_KEEP, READERR_IGNORE}) {
    SCOPED_TRACE(mode);
    RecoverJob job;
    const auto tree = ScanAndRecover("fx/guesses.img", mode, &job);
    for (const auto& [name, sha] : guessed) {
      const std::string want = FileBytes(d_ + "/fx/guess/" + name);
      const size_t dot = name.rfind('.');
      const Recovered* own = Named(tree, name);
      const Recovered* hurt = Named(tree, name.substr(0, dot) + " (damaged)" + name.substr(dot));
      if (own) {
        EXPECT_EQ(own->sha, sha) << name;
      }
      if (name == "c4.png") {
        EXPECT_NE(own, nullptr);
        continue;
      }
      EXPECT_EQ(own, nullptr) << name;
      EXPECT_EQ(hurt != nullptr, mode != READERR_CLEAR) << name;
      if (!hurt) continue;
      const std::string got = FileBytes(hurt->path);
      if (mode == READERR_IGNORE) {
        EXPECT_TRUE(OwnBytesThenZeros(got, want)) << name;
        EXPECT_EQ(got.size(), want.size()) << name;
      } else {
        EXPECT_LE(got.size(), want.size()) << name;
        EXPECT_EQ(got.substr(0, 512), want.substr(0, 512)) << name;
        // The files of the volume's end: their own rests.
        if (name[0] == 'c') {
          EXPECT_EQ(got, want) << name;
        }
      }
    }
    EXPECT_EQ(job.unreadableSectors, 0u);
  }
}

// FAT16 volumes whose two tables hold the same junk over a share of their used entries (words
// that name clusters of the volume), their root folder intact, over pictures, archives, texts
// and data, many of them fragmented: no file comes back under its own name with other bytes, and
// what a damaged one keeps before its break is its own.
TEST_F(FatFormatters, Fat16WithTheSameJunkInBothTablesNeverGivesAFileOtherBytes) {
  for (const char* tool : {"zip", "python3", "convert"})
    if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  InitFileTypeTable();
  ASSERT_TRUE(Run(R"SH(
mkdir -p jk && mkfs.fat -F 16 -C base16.img 12288 > /dev/null
for i in $(seq 10 69); do head -c $((1500 + i * 37)) /dev/urandom > f$i.tmp; done
mcopy -i base16.img f*.tmp ::/ && for i in $(seq 10 2 69); do mdel -i base16.img ::/f$i.tmp; done
for k in 1 2 3 4 5 6; do convert -size $((40 + k * 12))x50 xc: +noise Random -quality 70 jk/p$k.jpg; done
for k in 1 2 3 4; do head -c $((3000 + k * 900)) /dev/urandom > r$k.dat && zip -q -0 jk/a$k.zip r$k.dat; done
for k in 1 2 3 4 5 6; do
  for n in $(seq 1 $((40 + k * 30))); do echo "line $n of text $k, somewhat longer than the others"; done > jk/t$k.txt
  head -c $((2500 + k * 1300)) /dev/urandom > jk/d$k.bin
done
mcopy -i base16.img jk/* ::/
)SH"));
  const std::vector<BYTE> boot = Sector("base16.img", 0);
  const size_t clusterBytes = size_t(boot[13]) * 512;
  const auto files = Sources("jk");
  ASSERT_EQ(files.size(), 22u);
  for (const char* share : {"0.02", "0.1", "0.3", "1"}) {
    SCOPED_TRACE(share);
    // The same words over the chosen used entries of both tables.
    ASSERT_TRUE(Run(std::string("python3 - base16.img junk16.img ") + share + R"PY( << 'EOF'
import random, struct, sys
b = bytearray(open(sys.argv[1], 'rb').read())
res, nfats, fatsz = struct.unpack_from('<H', b, 14)[0], b[16], struct.unpack_from('<H', b, 22)[0]
spc, rootents, total = b[13], struct.unpack_from('<H', b, 17)[0], struct.unpack_from('<H', b, 19)[0]
clusters = (total - res - nfats * fatsz - rootents * 32 // 512) // spc
fat = res * 512
used = [c for c in range(2, clusters + 2) if struct.unpack_from('<H', b, fat + 2 * c)[0] != 0]
rng = random.Random(82)
for c in rng.sample(used, max(1, int(len(used) * float(sys.argv[3])))):
    word = rng.randrange(2, clusters + 2)
    for n in range(nfats):
        struct.pack_into('<H', b, fat + n * fatsz * 512 + 2 * c, word)
open(sys.argv[2], 'wb').write(b)
EOF)PY"));
    for (const DWORD mode : {READERR_KEEP, READERR_IGNORE}) {
      SCOPED_TRACE(mode);
      const auto tree = ScanAndRecover("junk16.img", mode);
      for (const auto& [name, sha] : files) {
        const std::string want = FileBytes(d_ + "/jk/" + name);
        const size_t dot = name.rfind('.');
        const Recovered* own = Named(tree, name);
        const Recovered* hurt = Named(tree, name.substr(0, dot) + " (damaged)" + name.substr(dot));
        if (own) {
          EXPECT_EQ(own->sha, sha) << name;
        }
        if (!hurt) continue;
        const std::string got = FileBytes(hurt->path);
        if (mode == READERR_IGNORE)
          EXPECT_TRUE(OwnBytesThenZeros(got, want)) << name;
        else
          EXPECT_EQ(got.substr(0, clusterBytes), want.substr(0, clusterBytes)) << name;
      }
    }
  }
}

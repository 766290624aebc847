// A whole disk with its partition nodes, as the kernel shows a USB disk or a card: an MBR with a
// FAT32 volume at sector 2048 and an exFAT volume behind it, made by sfdisk, mkfs.fat, mtools and
// mkfs.exfat; each holds live and deleted files of distinct random bytes, so a file read from
// the wrong place never passes for itself. The disk node holds the whole disk and each partition
// node the same bytes as its slice of it, in a fake system tree (see fakesystem.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "fixtures/exfatwriter.h"
#include "support/fakesystem.h"
#include "support/tools.h"

namespace testsupport {

// Files planted on the volumes of a test disk, live or deleted, each of distinct random bytes, and
// the check of a recovery of them all.
class PlantedFiles {
 public:
  // The planted name a recovered file stands for: FAT keeps no first letter of a deleted name.
  std::string PlantedName(const std::string& recovered) const {
    for (const auto& [name, content] : deleted)
      if (recovered.size() == name.size() && recovered.compare(1, std::string::npos, name, 1) == 0)
        return name;
    return recovered;
  }

  // What is wrong with a recovery of the whole disk (or, given, of one volume) into folder: a
  // planted file with other bytes, or one not found exactly once. Empty when every file came
  // back once, whole.
  std::vector<std::string> RecoveryFaults(const std::string& folder, const std::string& volume = "") const {
    auto onVolume = [&](const std::string& name) {
      const auto v = volumeOf.find(name);
      return volume.empty() || (v != volumeOf.end() && v->second == volume);
    };
    std::vector<std::string> faults;
    std::map<std::string, int> seen;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
      if (!e.is_regular_file()) continue;
      const std::string name = PlantedName(e.path().filename().string());
      const auto* planted = live.count(name) ? &live : deleted.count(name) ? &deleted : nullptr;
      if (!planted || !onVolume(name)) continue;
      ++seen[name];
      std::ifstream in(e.path(), std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (bytes != planted->at(name)) faults.push_back("other bytes under " + e.path().string());
      // A file planted in a folder comes back under that folder.
      const auto folderOf = folders.find(name);
      if (folderOf != folders.end() && e.path().parent_path().filename() != folderOf->second)
        faults.push_back(name + " outside its folder " + folderOf->second + ": " + e.path().string());
    }
    for (const auto* files : {&live, &deleted})
      for (const auto& [name, content] : *files)
        if (onVolume(name) && seen[name] != 1)
          faults.push_back(name + " recovered " + std::to_string(seen[name]) + " times");
    return faults;
  }

  // Name -> content of every file put on a volume, live or deleted (names are unique).
  std::map<std::string, std::string> live, deleted;
  // Name -> the folder it was planted in, for files not in a volume's root.
  std::map<std::string, std::string> folders;
  // Name -> the volume (its file) it was planted on, where a disk tells.
  std::map<std::string, std::string> volumeOf;

 protected:
  std::string Random(size_t size) {
    std::string s(size, '\0');
    for (char& c : s) c = char(rng() & 0xFF);
    return s;
  }
  // Lines of random letters: a preview shows them as text.
  std::string RandomText(size_t size) {
    std::string s(size, '\n');
    for (size_t i = 0; i < size; ++i)
      if (i % 64 != 63) s[i] = char('a' + rng() % 26);
    return s;
  }
  std::string Content(const std::string& name, size_t size) {
    const bool text = name.size() > 4 && (name.compare(name.size() - 4, 4, ".TXT") == 0 ||
                                          name.compare(name.size() - 4, 4, ".txt") == 0);
    return text ? RandomText(size) : Random(size);
  }
  std::mt19937 rng{20261213};
};

class PartitionedDisk : public PlantedFiles {
 public:
  static constexpr uint64_t kFatStart = 2048, kFatSectors = 163840;  // 80 MiB
  static constexpr uint64_t kExfatStart = kFatStart + kFatSectors, kExfatSectors = 65536;
  static constexpr uint64_t kDiskSectors = kExfatStart + kExfatSectors + 2048;

  static bool ToolsPresent() {
    return HaveTool("sfdisk") && HaveTool("mkfs.fat") && HaveTool("mcopy") && HaveTool("mkfs.exfat");
  }

  // Builds the disk "sdb" (sdb1 FAT32 "FATVOL", sdb2 exFAT "EXVOL") under sys. False when a tool
  // failed.
  bool Make(FakeSystem& sys, const std::string& workDir) {
    sys.Disk({"sdb", "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host7/target7:0:0/7:0:0:0/block", "Generic",
              "Card Reader", "8:16", kDiskSectors});
    sys.Partition("sdb", "sdb1", 1, kFatStart, kFatSectors, "8:17");
    sys.Partition("sdb", "sdb2", 2, kExfatStart, kExfatSectors, "8:18");
    disk = sys.Node("sdb");
    const std::string fat = workDir + "/fat.vol", exfat = workDir + "/exfat.vol";
    if (!MakeFat(fat, workDir) || !MakeExfat(exfat)) return false;
    const std::string table = "label: dos\nstart=" + std::to_string(kFatStart) +
                              ", size=" + std::to_string(kFatSectors) +
                              ", type=c\nstart=" + std::to_string(kExfatStart) +
                              ", size=" + std::to_string(kExfatSectors) + ", type=7\n";
    if (!Shell("printf '" + table + "' | sfdisk -q '" + disk + "'")) return false;
    for (const auto& [vol, start] : {std::pair{fat, kFatStart}, std::pair{exfat, kExfatStart}})
      if (!Shell("dd if='" + vol + "' of='" + disk + "' bs=512 seek=" + std::to_string(start) +
                 " conv=notrunc status=none"))
        return false;
    return Shell("cp '" + fat + "' '" + sys.Node("sdb1") + "'") &&
           Shell("cp '" + exfat + "' '" + sys.Node("sdb2") + "'");
  }

  std::string disk;

 private:
  bool MakeFat(const std::string& vol, const std::string& workDir) {
    if (!Shell("rm -f '" + vol + "' && mkfs.fat -F 32 -s 1 -n FATVOL -C '" + vol + "' " +
               std::to_string(kFatSectors / 2)))
      return false;
    const std::vector<std::pair<std::string, size_t>> files = {
        {"PHOTO1.JPG", 70000}, {"NOTES.TXT", 3000}, {"CLIP.BIN", 300000}, {"GONE.DAT", 45000}};
    for (const auto& [name, size] : files) {
      const std::string content = Content(name, size);
      std::ofstream(workDir + "/" + name, std::ios::binary) << content;
      if (!Shell("MTOOLS_SKIP_CHECK=1 mcopy -i '" + vol + "' '" + workDir + "/" + name + "' ::/"))
        return false;
      (name == "GONE.DAT" ? deleted : live)[name] = content;
    }
    return Shell("MTOOLS_SKIP_CHECK=1 mdel -i '" + vol + "' ::/GONE.DAT");
  }
  bool MakeExfat(const std::string& vol) {
    if (!Shell("rm -f '" + vol + "' && truncate -s " + std::to_string(kExfatSectors * 512) + " '" + vol +
               "' && mkfs.exfat -L EXVOL '" + vol + "'"))
      return false;
    exfatfixture::ExfatWriter w(vol);
    const std::vector<std::pair<std::string, size_t>> files = {
        {"report.doc", 90000}, {"song.bin", 250000}, {"readme.txt", 5000}, {"lost.dat", 60000}};
    for (const auto& [name, size] : files) {
      const std::string content = Content(name, size);
      w.AddFile(w.Root(), name, std::vector<uint8_t>(content.begin(), content.end()), name != "song.bin");
      (name == "lost.dat" ? deleted : live)[name] = content;
    }
    w.Delete(w.Root(), "lost.dat");
    w.Save();
    return true;
  }
};

}  // namespace testsupport

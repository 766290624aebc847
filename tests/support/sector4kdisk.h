// A disk of 4096-byte logical sectors, as many USB hard disks present themselves: a GPT written by
// sgdisk on a loop device of that sector size, holding an NTFS volume (mkntfs -s 4096, files
// written through libntfs-3g), an exFAT volume (mkfs.exfat on a 4096-byte loop device, files by
// the exFAT fixture writer) and a FAT16 volume (mkfs.fat -S 4096, mtools); each with live files,
// some in a folder, and deleted ones. Making it needs loop devices (root); Make says why not.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "fixtures/exfatwriter.h"
#include "fixtures/ntfsbuilder.h"
#include "support/loopdevice.h"
#include "support/partitioneddisk.h"
#include "support/tools.h"

namespace testsupport {

// Builds a disk image of 4096-byte logical sectors with a GPT of three partitions. Make writes the
// table through a loop device first, then builds each volume as its own file and copies it into
// the image at its partition start. Every planted file goes through Plant into the inherited maps,
// so RecoveryFaults can check a recovery of one volume by passing that volume's file path. File
// contents come from the inherited fixed-seed generator, so they are the same on every run as long
// as the volumes are made in this order.
class Sector4kDisk : public PlantedFiles {
 public:
  // Partition starts and sizes in 4096-byte sectors.
  static constexpr uint64_t kNtfsStart = 256, kNtfsSectors = 8192;  // 32 MiB
  // NTFS spans sectors 256 to 8447, exFAT 8448 to 12543 (16 MiB) and FAT 12544 to 20735.
  static constexpr uint64_t kExfatStart = kNtfsStart + kNtfsSectors, kExfatSectors = 4096;
  static constexpr uint64_t kFatStart = kExfatStart + kExfatSectors, kFatSectors = 8192;
  // The 256 spare sectors at the end hold the backup GPT; the image is 20992 × 4096 = 85983232
  // bytes.
  static constexpr uint64_t kDiskSectors = kFatStart + kFatSectors + 256;

  // Empty when the disk was made; otherwise what was missing or failed.
  std::string Make(const std::string& workDir) {
    // Only the first missing tool is reported.
    for (const char* tool : {"losetup", "sgdisk", "mkntfs", "mkfs.exfat", "mkfs.fat", "mcopy"})
      if (!HaveTool(tool)) return std::string(tool) + " missing";
    image = workDir + "/disk4k.img";
    if (!Shell("rm -f '" + image + "' && truncate -s " + std::to_string(kDiskSectors * 4096) + " '" + image +
               "'"))
      return "cannot make the image";
    {
      // The block scope detaches the loop device before dd writes into the same image. Its default
      // 4096-byte sectors make sgdisk lay out the table in 4096-byte units.
      LoopDevice loop(image, false);
      if (loop.node.empty()) return "no loop device with 4096-byte sectors";
      // Each range is inclusive, so Range(256, 8192) gives "256:8447".
      const std::string table = "-n 1:" + Range(kNtfsStart, kNtfsSectors) +
                                " -t 1:0700 -n 2:" + Range(kExfatStart, kExfatSectors) +
                                " -t 2:0700 -n 3:" + Range(kFatStart, kFatSectors) + " -t 3:0700";
      if (!Shell("sgdisk " + table + " '" + loop.node + "'")) return "sgdisk failed";
    }
    ntfs = workDir + "/ntfs4k.vol", exfat = workDir + "/exfat4k.vol", fat = workDir + "/fat4k.vol";
    if (std::string why = MakeNtfs(ntfs); !why.empty()) return why;
    if (std::string why = MakeExfat(exfat); !why.empty()) return why;
    if (std::string why = MakeFat(fat, workDir); !why.empty()) return why;
    // bs=4096 makes seek count in partition sectors, and conv=notrunc keeps the table and the
    // other volumes.
    for (const auto& [vol, start] :
         {std::pair{ntfs, kNtfsStart}, std::pair{exfat, kExfatStart}, std::pair{fat, kFatStart}})
      if (!Shell("dd if='" + vol + "' of='" + image + "' bs=4096 seek=" + std::to_string(start) +
                 " conv=notrunc status=none"))
        return "dd failed";
    return "";
  }

  std::string image;
  // Each volume also as a file of its own.
  std::string ntfs, exfat, fat;

 private:
  static std::string Range(uint64_t start, uint64_t count) {
    return std::to_string(start) + ":" + std::to_string(start + count - 1);
  }

  // The maps are keyed by name alone, so a name must not repeat across the three volumes.
  void Plant(const std::string& volume, const std::string& name, const std::string& content, bool gone,
             const std::string& folder) {
    (gone ? deleted : live)[name] = content;
    // The volume is recorded as the path of its own file, which is the value RecoveryFaults
    // filters on.
    volumeOf[name] = volume;
    if (!folder.empty()) folders[name] = folder;
  }

  std::string MakeNtfs(const std::string& vol) {
    if (!Shell("rm -f '" + vol + "' && truncate -s " + std::to_string(kNtfsSectors * 4096) + " '" + vol +
               "' && mkntfs -F -Q -s 4096 -L NTFS4K '" + vol + "'"))
      return "mkntfs failed";
    // The builder writes through libntfs-3g straight into the volume file, before that file is
    // copied into the image.
    NtfsBuilder* b = NtfsBuilderOpen(vol.c_str());
    if (!b) return "libntfs-3g cannot open the 4096-byte volume";
    const std::vector<std::pair<std::string, size_t>> files = {
        {"Docs/ledger.xls", 180000}, {"Docs/small.txt", 700}, {"photo.jpg", 90000}, {"Docs/gone.bin", 50000}};
    bool ok = NtfsBuilderMkdir(b, "Docs") == 0;
    for (const auto& [path, size] : files) {
      // For "photo.jpg", find gives npos and npos + 1 wraps to 0, so the whole path becomes the
      // name.
      const std::string name = path.substr(path.find('/') + 1), content = Content(name, size);
      // Once ok is false, no more writes are attempted, but Plant still records the file; the
      // failure is reported from the return value.
      ok = ok && NtfsBuilderCreate(b, path.c_str()) == 0 &&
           NtfsBuilderAppend(b, path.c_str(), content.data(), content.size()) == 0;
      Plant(vol, name, content, name == "gone.bin", path.find('/') != std::string::npos ? "Docs" : "");
    }
    ok = ok && NtfsBuilderDelete(b, "Docs/gone.bin") == 0;
    // Close is evaluated before ok, so the volume is closed even after a failed write.
    return (NtfsBuilderClose(b) == 0 && ok) ? "" : "libntfs-3g failed to write the NTFS files";
  }

  std::string MakeExfat(const std::string& vol) {
    if (!Shell("rm -f '" + vol + "' && truncate -s " + std::to_string(kExfatSectors * 4096) + " '" + vol +
               "'"))
      return "cannot make the exFAT volume";
    {
      // mkfs.exfat is run on a loop device so it takes its sector size from the device; the writer
      // then edits the file after the device is detached.
      LoopDevice loop(vol, false);
      if (loop.node.empty()) return "no loop device with 4096-byte sectors";
      if (!Shell("mkfs.exfat -L EX4K '" + loop.node + "'")) return "mkfs.exfat failed";
    }
    exfatfixture::ExfatWriter w(vol);
    const uint32_t folder = w.AddDir(w.Root(), "Music");
    const std::vector<std::pair<std::string, size_t>> files = {
        {"track.bin", 150000}, {"memo.txt", 6000}, {"erased.dat", 40000}};
    for (const auto& [name, size] : files) {
      const std::string content = Content(name, size);
      w.AddFile(name == "memo.txt" ? w.Root() : folder, name,
                std::vector<uint8_t>(content.begin(), content.end()), name != "track.bin");
      Plant(vol, name, content, name == "erased.dat", name == "memo.txt" ? "" : "Music");
    }
    // The file is deleted only after Save would include it, so its data stays on the volume.
    w.Delete(folder, "erased.dat");
    w.Save();
    return "";
  }

  std::string MakeFat(const std::string& vol, const std::string& workDir) {
    // The last argument is counted in 1 KiB blocks: 8192 × 4 = 32768 KiB, the same 32 MiB as the
    // partition.
    if (!Shell("rm -f '" + vol + "' && mkfs.fat -F 16 -S 4096 -s 1 -n FAT4K -C '" + vol + "' " +
               std::to_string(kFatSectors * 4)))
      return "mkfs.fat failed";
    const std::string mtools = "MTOOLS_SKIP_CHECK=1 ";
    if (!Shell(mtools + "mmd -i '" + vol + "' ::/PICS")) return "mmd failed";
    const std::vector<std::pair<std::string, size_t>> files = {
        {"HOLIDAY.PNG", 120000}, {"LIST.TXT", 2500}, {"OLD.DAT", 30000}};
    for (const auto& [name, size] : files) {
      const std::string content = Content(name, size);
      std::ofstream(workDir + "/" + name, std::ios::binary) << content;
      const std::string folder = name == "LIST.TXT" ? "" : "PICS";
      // An empty folder copies the file to the root, as "::/".
      if (!Shell(mtools + "mcopy -i '" + vol + "' '" + workDir + "/" + name + "' ::/" + folder))
        return "mcopy failed";
      Plant(vol, name, content, name == "OLD.DAT", folder);
    }
    // OLD.DAT is deleted after all the copies, so its clusters still hold its bytes.
    return Shell(mtools + "mdel -i '" + vol + "' ::/PICS/OLD.DAT") ? "" : "mdel failed";
  }
};

}  // namespace testsupport

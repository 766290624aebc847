// Running the system tools that make test fixtures (mkfs.*, mtools, ffmpeg, zip...).
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// A shell command line run with its output discarded: its exit status, or whether it succeeded.
int ShellStatus(const std::string& command);
bool Shell(const std::string& command);
// The standard output of a shell command line (its errors are discarded).
std::string ShellOutput(const std::string& command);

// Whether a program of that name is on the PATH.
bool HaveTool(const std::string& name);

// A program run with an argument vector, no shell between (names with quotes or $ stay as they
// are), output discarded: whether it exited with status 0. extraEnv ("NAME=value") goes before
// the inherited environment.
bool RunTool(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {});

// FAT images with mkfs.fat and mtools. mkfsOptions are mkfs.fat's options ("-F 32 -s 1").
bool MakeFatImage(const std::string& image, const std::string& size, const std::string& mkfsOptions);
// Folders and files inside the image, by path from its root ("docs/a.txt"); several files copy
// into the folder path.
bool FatMkdir(const std::string& image, const std::vector<std::string>& folders);
// keepTimes: the files keep their modified times (mcopy -m).
bool FatCopy(const std::string& image, const std::vector<std::string>& localFiles, const std::string& path,
             bool keepTimes = false);
// A disk image with an MBR holding one FAT partition (type 0x0c) from sector 2048 to the end,
// formatted FAT32 by mformat. The functions above reach that volume by the returned name
// ("<image>@@1M"); empty when a tool failed.
std::string MakePartitionedFatImage(const std::string& image, const std::string& size);
bool FatDelete(const std::string& image, const std::string& path);

// A disk image with an MBR holding one NTFS partition (type 0x07) from sector 2048 to the end,
// made by mkntfs, with the local files copied to its root by ntfscp under their own names.
bool MakePartitionedNtfsImage(const std::string& image, const std::string& size,
                              const std::vector<std::string>& localFiles);

}  // namespace testsupport

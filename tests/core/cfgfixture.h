// Test helpers for the configuration archive: zip images made with minizip at test time,
// UTF-16LE text members and scrambling.
#pragma once

#include <minizip/zip.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "core/config.h"
#include "core/wholefile.h"
#include "support/files.h"
#include "support/tempdir.h"

namespace cfgtest {

namespace fs = std::filesystem;

using testsupport::ReadString;
using testsupport::TempDir;
using testsupport::WriteAll;

using Members = std::vector<std::pair<std::string, std::string>>;

// A zip archive holding the members in the given order.
inline std::string MakeZip(const Members& members, int method = Z_DEFLATED) {
  TempDir dir;
  const std::string path = dir / "fixture.zip";
  zipFile zip = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
  if (!zip) return std::string();
  zip_fileinfo info{};
  info.tmz_date.tm_year = 2024;
  info.tmz_date.tm_mday = 1;
  for (const auto& [name, bytes] : members) {
    zipOpenNewFileInZip(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method,
                        method ? Z_DEFAULT_COMPRESSION : 0);
    zipWriteInFileInZip(zip, bytes.data(), unsigned(bytes.size()));
    zipCloseFileInZip(zip);
  }
  zipClose(zip, nullptr);
  return ReadString(path);
}

// A text member: byte-order mark, then the UTF-8 text as UTF-16LE.
inline std::string Utf16Member(const std::string& utf8) {
  std::u16string text = u"\xFEFF" + Utf8ToUtf16(utf8);
  std::string bytes;
  for (char16_t ch : text) {
    bytes += char(ch & 0xFF);
    bytes += char(ch >> 8);
  }
  return bytes;
}

// Lines joined with CR LF, as the configuration files are written.
inline std::string CrLf(std::initializer_list<const char*> lines) {
  std::string text;
  for (const char* line : lines) text += std::string(line) + "\r\n";
  return text;
}

inline std::string Scramble(std::string image, WORD mask) {
  DescrambleCfgArchive(reinterpret_cast<BYTE*>(image.data()), DWORD(image.size()), mask);
  return image;
}

inline std::string Md5Text(const std::string& bytes) {
  return CMd5::GetMd5Text(reinterpret_cast<const BYTE*>(bytes.data()), DWORD(bytes.size()));
}

constexpr WORD kTestMask = 0xA55A;

// Writes Base.dat and a scrambled Recovery.dat made of members into dir, and points the loader
// at them with the matching size and digest.
inline void InstallConfig(const TempDir& dir, const std::string& baseDat, const Members& members) {
  WriteAll(dir / "Base.dat", baseDat);
  const std::string image = Scramble(MakeZip(members), kTestMask);
  WriteAll(dir / "Recovery.dat", image);
  CfgSources sources;
  sources.baseDatPath = CString::FromUtf8(dir / "Base.dat");
  sources.archivePath = CString::FromUtf8(dir / "Recovery.dat");
  sources.archiveSize = DWORD(image.size());
  sources.archiveMd5 = Md5Text(image);
  sources.archiveMask = kTestMask;
  sources.baseDatRetryMs = 0;
  SetCfgSources(sources);
}

inline const char* kBaseDat = "[Setting]\r\nBrand=Acme\r\nVersion=Pro\r\nlanguage=EN\r\nOwner=Shop\r\n";

// The program's own brand configuration and shipped language file, so texts are the ones the
// user reads.
inline void InstallShippedConfig(const TempDir& dir, const std::string& language) {
  const std::string root = std::string(VANTOMIR_SOURCE_DIR) + "/res/config/";
  const std::string lang = "Lang/" + language + ".txt";
  InstallConfig(
      dir, "[Setting]\r\nBrand=Kestrin\r\nVersion=Pro\r\nlanguage=" + language + "\r\n",
      {{"Kestrin/VerCfg.txt", ReadString(root + "Kestrin/VerCfg.txt")}, {lang, ReadString(root + lang)}});
}

// A configuration that loads: brand Acme, version Pro, English texts.
inline Members GoodMembers() {
  return {
      {"Acme/VerCfg.txt",
       Utf16Member(CrLf({"// brand Acme", "Default-Key:7", "Default-Web:https://example.invalid/",
                         "Pro-Web:https://pro.example.invalid/", "Default-Splash:1"}))},
      {"Lang/EN.txt", Utf16Member(CrLf({"OK:Fine", "SureQuit:Really quit?"}))},
  };
}

}  // namespace cfgtest

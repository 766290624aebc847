// Packs a folder into the configuration archive Recovery.dat and writes the header that
// holds the archive's size, MD5 text and scramble mask, and each language file's start-up
// failure text (the language files are in the archive: when it cannot be read, only the
// program itself can say so).
//
// usage: packcfg <source folder> <archive out> <header out> <mask, e.g. 0x5A3C>
//
// The zip is reproducible: members in byte order of their paths, one fixed time stamp, no
// extra fields, so the same folder always gives the same bytes and the same digest. Hidden
// files and folders (names starting with '.') are left out.
#include <minizip/zip.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

bool IsHidden(const fs::path& relative) {
  for (const fs::path& part : relative) {
    if (!part.empty() && part.native()[0] == '.') return true;
  }
  return false;
}

bool ReadFile(const fs::path& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Rewrites the file only when its content changes, so dependants are not rebuilt for nothing.
bool WriteIfChanged(const fs::path& path, const std::string& bytes) {
  std::string old;
  if (fs::exists(path) && ReadFile(path, old) && old == bytes) return true;
  const fs::path temp = path.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out.write(bytes.data(), std::streamsize(bytes.size()))) return false;
  }
  std::error_code ec;
  fs::rename(temp, path, ec);
  return !ec;
}

bool PackZip(const fs::path& source, const std::vector<std::string>& members, const fs::path& zipPath) {
  zipFile zip = zipOpen(zipPath.c_str(), APPEND_STATUS_CREATE);
  if (!zip) return false;
  zip_fileinfo info{};
  info.tmz_date.tm_year = 2024;  // 2024-01-01 00:00:00 for every member
  info.tmz_date.tm_mon = 0;
  info.tmz_date.tm_mday = 1;
  bool ok = true;
  for (const std::string& name : members) {
    std::string bytes;
    if (!ReadFile(source / name, bytes)) {
      std::fprintf(stderr, "packcfg: cannot read %s\n", (source / name).c_str());
      ok = false;
      break;
    }
    if (zipOpenNewFileInZip(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                            Z_BEST_COMPRESSION) != ZIP_OK ||
        zipWriteInFileInZip(zip, bytes.data(), unsigned(bytes.size())) != ZIP_OK ||
        zipCloseFileInZip(zip) != ZIP_OK) {
      std::fprintf(stderr, "packcfg: cannot pack %s\n", name.c_str());
      ok = false;
      break;
    }
  }
  return zipClose(zip, nullptr) == ZIP_OK && ok;
}

std::string Md5Text(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) != 1) return std::string();
  static const char hex[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text += hex[digest[i] >> 4];
    text += hex[digest[i] & 0x0F];
  }
  return text;
}

// The key whose text the program shows when the configuration archive cannot be read.
constexpr char kFailureKey[] = "CfgReadFailed:";

// The text of kFailureKey in a language file (UTF-16LE, with or without its byte-order mark,
// lines ending in CR LF), as UTF-16 code units; empty when the file holds no such line.
std::u16string FailureText(const std::string& bytes) {
  std::u16string text;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    text.push_back(
        char16_t(static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8));
  if (!text.empty() && text[0] == 0xFEFF) text.erase(0, 1);
  const std::u16string key(kFailureKey, kFailureKey + sizeof kFailureKey - 1);
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find(u'\n', start);
    if (end == std::u16string::npos) end = text.size();
    std::u16string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == u'\r') line.pop_back();
    if (line.compare(0, key.size(), key) == 0) return line.substr(key.size());
    start = end + 1;
  }
  return std::u16string();
}

// A UTF-16 literal of text: printable ASCII as it is, every other code unit as a hex escape (the
// literal is split after one, so that a hex digit after it stays a character of its own).
std::string Utf16Literal(const std::u16string& text) {
  std::string literal = "u\"";
  bool afterEscape = false;
  for (const char16_t c : text) {
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      if (afterEscape) literal += "\" u\"";
      literal += char(c);
      afterEscape = false;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%04X", unsigned(c));
      literal += escaped;
      afterEscape = true;
    }
  }
  return literal + "\"";
}

// The header's table of failure texts: one row for each language file under Lang/ that has one.
std::string FailureTextTable(const fs::path& source, const std::vector<std::string>& members) {
  std::string rows;
  for (const std::string& name : members) {
    const fs::path path(name);
    if (path.parent_path() != "Lang" || path.extension() != ".txt") continue;
    std::string bytes;
    if (!ReadFile(source / name, bytes)) continue;
    const std::u16string text = FailureText(bytes);
    if (text.empty()) continue;
    const std::string language = path.stem().string();
    rows += "    {" + Utf16Literal(std::u16string(language.begin(), language.end())) + ", " +
            Utf16Literal(text) + "},\n";
  }
  return "struct RecoveryDatFailureText {\n"
         "  const char16_t* language;\n"
         "  const char16_t* text;\n"
         "};\n"
         "constexpr RecoveryDatFailureText RECOVERY_DAT_FAILURE_TEXTS[] = {\n" +
         rows + "    {nullptr, nullptr}};\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: packcfg <source folder> <archive out> <header out> <mask>\n");
    return 2;
  }
  const fs::path source = argv[1];
  const fs::path archivePath = argv[2];
  const fs::path headerPath = argv[3];
  const unsigned long mask = std::strtoul(argv[4], nullptr, 0);
  if (mask > 0xFFFF) {
    std::fprintf(stderr, "packcfg: the mask must fit in 16 bits\n");
    return 2;
  }

  std::vector<std::string> members;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path relative = fs::relative(it->path(), source);
    if (IsHidden(relative)) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) members.push_back(relative.generic_string());
  }
  if (ec) {
    std::fprintf(stderr, "packcfg: cannot list %s: %s\n", source.c_str(), ec.message().c_str());
    return 1;
  }
  std::sort(members.begin(), members.end());

  const fs::path zipPath = archivePath.string() + ".zip.tmp";
  std::string image;
  const bool packed = PackZip(source, members, zipPath) && ReadFile(zipPath, image);
  fs::remove(zipPath, ec);
  if (!packed) {
    std::fprintf(stderr, "packcfg: packing failed\n");
    return 1;
  }

  for (size_t i = 0; i + 1 < image.size(); i += 2) {
    image[i] = char(static_cast<unsigned char>(image[i]) ^ (mask & 0xFF));
    image[i + 1] = char(static_cast<unsigned char>(image[i + 1]) ^ (mask >> 8));
  }
  const std::string md5 = Md5Text(image);
  if (md5.size() != 32) {
    std::fprintf(stderr, "packcfg: MD5 unavailable\n");
    return 1;
  }

  char values[512];
  std::snprintf(values, sizeof values,
                "// Generated by packcfg from res/config: the configuration archive this build accepts.\n"
                "#pragma once\n\n"
                "constexpr unsigned RECOVERY_DAT_SIZE = %zuu;\n"
                "constexpr const char* RECOVERY_DAT_MD5 = \"%s\";\n"
                "constexpr unsigned short RECOVERY_DAT_MASK = 0x%04lX;\n\n",
                image.size(), md5.c_str(), mask);
  const std::string header = values + FailureTextTable(source, members);
  fs::create_directories(headerPath.parent_path(), ec);
  if (!WriteIfChanged(archivePath, image) || !WriteIfChanged(headerPath, header)) {
    std::fprintf(stderr, "packcfg: cannot write the outputs\n");
    return 1;
  }
  return 0;
}

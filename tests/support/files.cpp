#include "support/files.h"

#include <fstream>
#include <iterator>

namespace testsupport {

// In one read: images of hundreds of MiB taken a byte at a time cost minutes under the sanitizers.
template <typename Bytes>
Bytes ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  Bytes out;
  if (!in) return out;
  const std::streamoff size = in.tellg();
  // A file that tells no size (under /proc, a pipe) is read to its end as it comes.
  if (size <= 0) {
    in.clear();
    in.seekg(0);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  out.resize(size_t(size));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(out.data()), std::streamsize(out.size()));
  out.resize(size_t(in.gcount()));
  return out;
}

std::vector<uint8_t> ReadAll(const std::filesystem::path& path) {
  return ReadWhole<std::vector<uint8_t>>(path);
}

std::string ReadString(const std::filesystem::path& path) { return ReadWhole<std::string>(path); }

void WriteAll(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  WriteAll(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void WriteAll(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

int FilesBelow(const std::filesystem::path& folder, uint64_t* bytes) {
  int n = 0;
  if (bytes) *bytes = 0;
  if (!std::filesystem::exists(folder)) return 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
    if (e.is_regular_file()) {
      ++n;
      if (bytes) *bytes += e.file_size();
    }
  return n;
}

}  // namespace testsupport

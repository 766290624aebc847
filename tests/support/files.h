// Whole files read and written in one call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// The file's bytes; empty when it cannot be read.
std::vector<uint8_t> ReadAll(const std::filesystem::path& path);
std::string ReadString(const std::filesystem::path& path);

// Replaces the file's content.
void WriteAll(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
void WriteAll(const std::filesystem::path& path, std::string_view bytes);

// The regular files below a folder (none when it does not exist), and their bytes when asked.
int FilesBelow(const std::filesystem::path& folder, uint64_t* bytes = nullptr);

}  // namespace testsupport

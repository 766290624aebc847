// Replays the seed corpora of the FAT directory and exFAT entry-set fuzz targets, with
// deterministic mutations of each seed, so every build runs them under the sanitizers.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "../fuzz/fatfuzzentries.h"
#include "fattestutil.h"

namespace {

void Replay(const std::string& target, const std::function<int(const uint8_t*, size_t)>& entry) {
  const std::filesystem::path dir = std::filesystem::path(VANTOMIR_SOURCE_DIR) / "tests/fuzz/corpus" / target;
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  int seeds = 0;
  for (const auto& file : std::filesystem::directory_iterator(dir)) {
    std::vector<uint8_t> seed = fattest::ReadAll(file.path());
    entry(seed.data(), seed.size());
    ++seeds;
    uint32_t x = uint32_t(seed.size()) * 2654435761u + 11;
    for (int round = 0; round < 256 && !seed.empty(); ++round) {
      std::vector<uint8_t> mutated = seed;
      for (int k = 0; k < 1 + round % 8; ++k) {
        x = x * 1103515245u + 12345u;
        mutated[(x >> 8) % mutated.size()] = uint8_t(x >> 20);
      }
      if (round % 16 == 15) mutated.resize((x >> 4) % mutated.size());  // cut short
      entry(mutated.data(), mutated.size());
    }
  }
  EXPECT_GT(seeds, 0);
}

TEST(FatFuzzSeeds, FatDirectory) { Replay("fatdir", fatfuzz::FatDirectory); }
TEST(FatFuzzSeeds, ExfatEntrySets) { Replay("exfatentries", fatfuzz::ExfatEntrySets); }

}  // namespace

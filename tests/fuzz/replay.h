// Replays a fuzz target's seed corpus, with deterministic mutations of each seed (bytes changed,
// some cut short), so every test build checks the parsers on them under the sanitizers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

inline void ReplayFuzzSeeds(const std::string& target,
                            const std::function<int(const uint8_t*, size_t)>& entry, int rounds,
                            uint32_t salt) {
  const std::filesystem::path dir = std::filesystem::path(VANTOMIR_SOURCE_DIR) / "tests/fuzz/corpus" / target;
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  int seeds = 0;
  for (const auto& file : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(file.path(), std::ios::binary);
    std::vector<uint8_t> seed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    entry(seed.data(), seed.size());
    ++seeds;
    uint32_t x = uint32_t(seed.size()) * 2654435761u + salt;
    for (int round = 0; round < rounds && !seed.empty(); ++round) {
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

// Replays the seed corpora of the FAT directory and exFAT entry-set fuzz targets, with
// deterministic mutations of each seed, so every build runs them under the sanitizers.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "../fuzz/fatfuzzentries.h"
#include "../fuzz/replay.h"
#include "fattestutil.h"

namespace {

void Replay(const std::string& target, const std::function<int(const uint8_t*, size_t)>& entry) {
  ReplayFuzzSeeds(target, entry, 256, 11u);
}

TEST(FatFuzzSeeds, FatDirectory) { Replay("fatdir", fatfuzz::FatDirectory); }
TEST(FatFuzzSeeds, ExfatEntrySets) { Replay("exfatentries", fatfuzz::ExfatEntrySets); }

}  // namespace

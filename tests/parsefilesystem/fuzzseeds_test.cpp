// Replays the seed corpora of the file-system fuzz targets, with a few deterministic mutations
// of each seed, so every build checks them under the sanitizers without clang.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "../fuzz/fuzzentries.h"
#include "../fuzz/replay.h"
#include "ntfstestutil.h"

namespace {

void Replay(const std::string& target, const std::function<int(const uint8_t*, size_t)>& entry) {
  ReplayFuzzSeeds(target, entry, 64, 7u);
}

TEST(FuzzSeeds, RunList) { Replay("runlist", fsfuzz::RunList); }
TEST(FuzzSeeds, Lznt1) { Replay("lznt1", fsfuzz::Lznt1); }
TEST(FuzzSeeds, BootSector) { Replay("bootsector", fsfuzz::BootSector); }
TEST(FuzzSeeds, MftRecord) { Replay("mftrecord", fsfuzz::MftRecord); }
TEST(FuzzSeeds, IndxBlock) { Replay("indxblock", fsfuzz::IndxBlock); }
TEST(FuzzSeeds, UsnJournal) { Replay("usnjournal", fsfuzz::UsnJournal); }
TEST(FuzzSeeds, LogPages) { Replay("logpages", fsfuzz::LogPages); }
TEST(FuzzSeeds, LogReplay) { Replay("logreplay", fsfuzz::LogReplay); }

}  // namespace

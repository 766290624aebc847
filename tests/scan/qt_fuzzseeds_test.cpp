// Replays the seed corpus of the QuickTime fuzz target, with deterministic mutations of each
// seed, so every build runs the moov parser and the atom walk under the sanitizers.
#include <gtest/gtest.h>

#include "../fuzz/qtfuzzentries.h"
#include "../fuzz/replay.h"

namespace {

TEST(QuickTimeFuzzSeeds, MoovParserAndAtomWalk) { ReplayFuzzSeeds("quicktime", qtfuzz::Movie, 512, 31u); }

}  // namespace

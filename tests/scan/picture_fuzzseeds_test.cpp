// Replays the seed corpus of the picture and audio validator fuzz target, with deterministic
// mutations of each seed, so every build runs it under the sanitizers.
#include <gtest/gtest.h>

#include "../fuzz/picturefuzzentries.h"
#include "../fuzz/replay.h"

namespace {

TEST(PictureFuzzSeeds, JpegTiffAndMp3Walks) { ReplayFuzzSeeds("pictures", picturefuzz::Pictures, 512, 29u); }

}  // namespace

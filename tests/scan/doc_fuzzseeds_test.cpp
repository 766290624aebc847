// Replays the seed corpora of the compound-file and document-text fuzz targets, with
// deterministic mutations of each seed, so every build runs them under the sanitizers.
#include <gtest/gtest.h>

#include "../fuzz/docfuzzentries.h"
#include "../fuzz/replay.h"

namespace {

TEST(DocFuzzSeeds, CompoundFile) { ReplayFuzzSeeds("compoundfile", docfuzz::OleFile, 512, 17u); }
TEST(DocFuzzSeeds, DocumentInspection) { ReplayFuzzSeeds("doctext", docfuzz::Documents, 256, 23u); }

}  // namespace

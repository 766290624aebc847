// Every picture reader's fuzz seeds, with deterministic mutations, under the sanitizers.
#include <gtest/gtest.h>

#include <cstring>

#include "../fuzz/picturedecodefuzzentries.h"
#include "../fuzz/replay.h"

TEST(PictureDecodeFuzzSeeds, ReplayEveryReader) {
  uint32_t salt = 7;
  for (const auto& target : picturedecodefuzz::Targets()) {
    SCOPED_TRACE(target.name);
    const int format = target.format;
    // The camera raw reader's sensor decode is slow under the sanitizers: fewer rounds.
    const int rounds = std::strcmp(target.name, "decode_raw") == 0 ? 12 : 96;
    ReplayFuzzSeeds(
        target.name, [format](const uint8_t* d, size_t n) { return picturedecodefuzz::Decode(d, n, format); },
        rounds, salt++);
  }
}

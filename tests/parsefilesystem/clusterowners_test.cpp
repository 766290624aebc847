// Who holds a cluster against a deleted file: live clusters always; the deleted entries' spans,
// overlapping in any order, by the latest of them; the first clusters entries name, by the
// latest entry naming each.
#include "parsefilesystem/clusterowners.h"

#include <gtest/gtest.h>

namespace {

constexpr PackedTime T1 = 100, T2 = 200, T3 = 300;

ClusterOwners Map() {
  std::vector<bool> live(64, false);
  live[40] = live[41] = true;
  // Overlapping spans given out of order: [10, 20) at T1, [15, 30) at T3, [12, 18) at T2, and one
  // ending where the next starts at the same time.
  std::vector<ClusterOwners::Span> spans = {{15, 30, T3}, {10, 20, T1}, {12, 18, T2},
                                            {50, 52, T1}, {52, 55, T1}, {7, 7, T3}};
  std::vector<ClusterOwners::First> firsts = {{10, T1}, {15, T3}, {12, T2}, {50, T1}, {60, T1}, {60, T2}};
  return ClusterOwners(std::move(live), std::move(spans), std::move(firsts));
}

TEST(ClusterOwners, AClusterIsHeldByLiveFilesAndByEntriesWrittenLater) {
  const ClusterOwners owners = Map();
  struct Case {
    DWORD cluster;
    PackedTime made;
    ClusterHolder want;
  } cases[] = {
      {40, T3 + 1, ClusterHolder::LiveFile},  // live whatever the time
      {41, 0, ClusterHolder::LiveFile},
      {11, T1, ClusterHolder::Nobody},      // its own span alone
      {13, T1, ClusterHolder::LaterEntry},  // inside the span written at T2
      {13, T2, ClusterHolder::Nobody},      // ... which is its own
      {16, T2, ClusterHolder::LaterEntry},  // the T3 span lies over both others
      {29, T2, ClusterHolder::LaterEntry},
      {30, T1, ClusterHolder::Nobody},      // spans end before their end cluster
      {7, 0, ClusterHolder::Nobody},        // an empty span holds nothing
      {10, T1, ClusterHolder::Nobody},      // its own first cluster
      {52, T1, ClusterHolder::Nobody},      // spans of one time joined: nobody later
      {60, T1, ClusterHolder::LaterEntry},  // the latest of two entries naming it counts
      {60, T2, ClusterHolder::Nobody},      // one time tells no order
      {60, T3, ClusterHolder::Nobody},
      {63, 0, ClusterHolder::Nobody},
      {1000, 0, ClusterHolder::Nobody},  // past the map
  };
  for (const Case& c : cases)
    EXPECT_EQ(owners.HolderOf(c.cluster, c.made), c.want)
        << "cluster " << c.cluster << " against a file of " << c.made;
}

}  // namespace

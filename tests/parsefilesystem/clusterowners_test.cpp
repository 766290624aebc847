// Who holds a cluster against a deleted file: live clusters always; the claims of deleted entries,
// overlapping in any order, by the latest of them; between entries of one time, the header that
// opens a first cluster, else the stronger claim, and claims alike leave it undecided.
#include "parsefilesystem/clusterowners.h"

#include <gtest/gtest.h>

namespace {

constexpr MadeTime T1 = 100, T2 = 200, T3 = 300;
constexpr ClaimStrength PROVEN = ClaimStrength::Proven, OPENED = ClaimStrength::Opened,
                        STATED = ClaimStrength::Stated, CHECKED = ClaimStrength::Checked,
                        UNPROVEN = ClaimStrength::Unproven;
constexpr ClusterHolder NOBODY = ClusterHolder::Nobody, LATER = ClusterHolder::LaterEntry,
                        LIVE = ClusterHolder::LiveFile, UNDECIDED = ClusterHolder::Undecided;

ClusterOwners Map() {
  std::vector<bool> live(128, false);
  live[40] = live[41] = true;
  // Overlapping claims given out of order: entry 1 [10, 20) at T1, 3 [15, 30) at T3, 2 [12, 18) at
  // T2, and entry 4's two claims, one ending where the next starts. Then claims of one time: 5 and
  // 6 both name 60 (6's header opens it, 5 was written over), 7 and 8 both state [70, 75); 9
  // states [80, 85) where 10's unchecked guess runs, 11's checked guess [90, 95) over 12's
  // unchecked one, 13 and 14's unchecked guesses over [100, 105), and 15 and 16 both open 110 with
  // their headers, 16's data taken by its check.
  std::vector<ClusterOwners::Claim> claims = {
      {15, 30, T3, 3, STATED},      {10, 20, T1, 1, STATED},    {12, 18, T2, 2, STATED},
      {50, 52, T1, 4, STATED},      {52, 55, T1, 4, UNPROVEN},  {7, 7, T3, 4, STATED},
      {60, 61, T1, 5, UNPROVEN},    {60, 61, T1, 6, OPENED},    {70, 75, T1, 7, STATED},
      {70, 75, T1, 8, STATED},      {80, 85, T1, 9, STATED},    {80, 85, T1, 10, UNPROVEN},
      {90, 95, T2, 11, CHECKED},    {90, 95, T2, 12, UNPROVEN}, {100, 105, T2, 13, UNPROVEN},
      {100, 105, T2, 14, UNPROVEN}, {110, 111, T1, 15, OPENED}, {110, 111, T1, 16, PROVEN},
  };
  return ClusterOwners(std::move(live), claims);
}

TEST(ClusterOwners, AClusterIsHeldByLiveFilesByLaterEntriesAndByTheStrongerClaimOfOneTime) {
  const ClusterOwners owners = Map();
  struct Case {
    DWORD cluster;
    MadeTime made;
    DWORD entry;
    ClusterHolder want;
  } cases[] = {
      {40, T3 + 1, 3, LIVE},     // live whatever the time
      {41, 0, 1, LIVE},          // ...
      {11, T1, 1, NOBODY},       // its own claim alone
      {13, T1, 1, LATER},        // inside the claim made at T2
      {13, T2, 2, NOBODY},       // ... which is its own
      {16, T2, 2, LATER},        // the T3 claim lies over both others
      {29, T2, 2, LATER},        // ...
      {30, T1, 1, NOBODY},       // claims end before their end cluster
      {7, 0, 4, NOBODY},         // an empty claim holds nothing
      {52, T1, 4, NOBODY},       // its own claims joined: nobody else
      {60, T1, 6, NOBODY},       // one time: the header opening it decides
      {60, T1, 5, LATER},        // ...
      {60, T1 - 1, 5, LATER},    // made earlier than both
      {72, T1, 7, UNDECIDED},    // both state it: nothing decides
      {72, T1, 8, UNDECIDED},    // ...
      {82, T1, 9, NOBODY},       // a stated claim over an unchecked guess
      {82, T1, 10, LATER},       // ...
      {82, T1, 99, LATER},       // an entry of that time claiming nothing there
      {92, T2, 11, NOBODY},      // a checked guess over an unchecked one
      {92, T2, 12, LATER},       // ...
      {102, T2, 13, UNDECIDED},  // unchecked guesses prove nothing of each other
      {102, T3, 13, NOBODY},     // made after both
      {110, T1, 16, NOBODY},     // both headers open it: the check decides
      {110, T1, 15, LATER},      // ...
      {120, 0, 1, NOBODY},       // claimed by nobody
      {1000, 0, 1, NOBODY},      // past the map
  };
  for (const Case& c : cases)
    EXPECT_EQ(owners.HolderOf(c.cluster, c.made, c.entry), c.want)
        << "cluster " << c.cluster << " against entry " << c.entry << " made at " << c.made;
}

}  // namespace

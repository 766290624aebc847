// The exFAT parser on real images made by others: every file and folder of the reference listing
// is listed with the same path and deleted mark.
#include <gtest/gtest.h>

#include <set>

#include "fattestutil.h"
#include "parsefilesystem/parseexfat.h"

using namespace fattest;

namespace {
// Runs once per image name; SetUp clears the record of walked sectors so that an earlier parse in
// the same process cannot make this image's root count as already walked and go unlisted.
class ExfatRealImageTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    EnableParsing();
    ResetParsedExfatLbas();
  }
  TempDir dir_;
};
}  // namespace

TEST_P(ExfatRealImageTest, ListsEveryReferenceEntry) {
  const std::string name = GetParam();
  const std::string data = VANTOMIR_TESTDATA_DIR;
  const std::string gz = data + "/dfir/" + name + ".gz";
  const std::string ref = data + "/dfir/reference/" + name + ".fls.txt";
  // Either file may be absent from the test data, so the test skips rather than fails.
  if (!std::filesystem::exists(gz) || !std::filesystem::exists(ref)) GTEST_SKIP() << "test data absent";
  const std::string image = dir_ / name;
  ASSERT_EQ(0, ShellStatus("(gzip -dc '" + gz + "' > '" + image + "')"));
  PartInfo part = ImageVolume(image, FS_EXFAT);
  FreeFilesOnExit guard{part};
  ScanState state{SCAN_RUNNING};
  ASSERT_TRUE(ParseExfat(&state, part));

  std::set<std::pair<bool, std::string>> ours;
  for (const auto& [path, item] : ListByPath(part)) ours.insert({item.record->IsDeleted(), path});
  const std::string text = testsupport::ReadString(ref);
  size_t total = 0, matched = 0;
  for (const FlsEntry& e : ParseFlsListing(text)) {
    if (e.path.rfind("$OrphanFiles", 0) == 0) continue;
    // Paths under $OrphanFiles are left out of both counts.
    ++total;
    // A match needs the same path and the same deleted mark.
    if (ours.count({e.deleted, e.path}))
      ++matched;
    else
      ADD_FAILURE() << name << ": not listed " << (e.deleted ? "(deleted) " : "") << e.path;
  }
  std::printf("%s: %zu of %zu reference entries listed\n", name.c_str(), matched, total);
}

// Each name picks both the gzip image and its reference listing.
INSTANTIATE_TEST_SUITE_P(Dfir, ExfatRealImageTest, ::testing::Values("exfat_win.raw", "exfat_orphan.raw"));

// Window placement and the recovery-mode menus' tables and layouts.
#include <gtest/gtest.h>

#include <QImage>

#include "core/scanshared.h"
#include "dialogs/bitmenudlg.h"
#include "dialogs/mainmenudlg.h"
#include "dialogs/vantomirdlg.h"
#include "realskin.h"
#include "support/langfiles.h"

namespace {

TEST(WindowPlacement, SizesAndPlacesOnTheScreen) {
  struct Row {
    int w, h;
    bool visible;
    WindowPlacement expected;
  };
  const Row rows[] = {
      {1024, 768, true, {0, 0, 1024, 728}},      {1920, 1080, true, {395, 130, 1130, 820}},
      {1130, 860, true, {0, 0, 1130, 820}},  // height cut to the screen: at the top
      {2560, 1440, true, {715, 310, 1130, 820}}, {1920, 1080, false, {960, 540, 0, 0}},
  };
  for (const Row& r : rows) {
    const WindowPlacement p = ComputeWindowPlacement(r.w, r.h, r.visible);
    EXPECT_EQ(std::make_tuple(p.x, p.y, p.cx, p.cy),
              std::make_tuple(r.expected.x, r.expected.y, r.expected.cx, r.expected.cy))
        << r.w << "x" << r.h << " " << r.visible;
  }
}

TEST(WindowPlacement, FitsIntoTheAvailableArea) {
  struct Row {
    WindowPlacement p;
    RECT area;
    WindowPlacement expected;
  };
  const Row rows[] = {
      // Room enough: unchanged.
      {{395, 130, 1130, 820}, MakeRect(0, 0, 1920, 1080), {395, 130, 1130, 820}},
      // A panel at the top: moved below it.
      {{0, 0, 1024, 728}, MakeRect(0, 30, 1024, 768), {0, 30, 1024, 728}},
      // A panel at the bottom of a small screen: shortened to the area.
      {{0, 0, 1024, 728}, MakeRect(0, 0, 1024, 700), {0, 0, 1024, 700}},
      // Shorter than the smallest window while the area has room for it: grown.
      {{0, 0, 1085, 570}, MakeRect(0, 0, 1085, 610), {0, 0, 1085, MAIN_MIN_HEIGHT}},
      // An area smaller than the smallest window: the whole area.
      {{0, 0, 960, 500}, MakeRect(0, 0, 960, 540), {0, 0, 960, 540}},
      {{100, 100, 700, 500}, MakeRect(0, 0, 640, 480), {0, 0, 640, 480}},
      // A second screen to the right.
      {{1920 + 395, 130, 1130, 820}, MakeRect(1920, 0, 3840, 1040), {1920 + 395, 130, 1130, 820}},
  };
  for (const Row& r : rows) {
    const WindowPlacement p = FitPlacementToArea(r.p, r.area);
    EXPECT_EQ(std::make_tuple(p.x, p.y, p.cx, p.cy),
              std::make_tuple(r.expected.x, r.expected.y, r.expected.cx, r.expected.cy))
        << r.p.x << "," << r.p.y << " " << r.p.cx << "x" << r.p.cy;
  }
}

TEST(ModeMenu, ButtonTableGivesModesAndDescriptions) {
  std::map<int, int> modes;
  for (const ModeButtonInfo& b : kModeButtons) modes[b.id] = b.mode;
  EXPECT_EQ(modes[1120], MODE_DEEP);
  EXPECT_EQ(modes[1121], MODE_DELETED);
  EXPECT_EQ(modes[1124], MODE_RECYCLE_BIN);
  EXPECT_EQ(modes[1130], MODE_WINPE);
  EXPECT_EQ(modes[1126], MODE_CLONE);
  EXPECT_EQ(modes[1129], MODE_VIDEO);
  EXPECT_EQ(modes[1132], MODE_NONE);  // NAS: Start does nothing
  int shown = 0;
  for (const ModeButtonInfo& b : kModeButtons) shown += b.shown;
  EXPECT_EQ(shown, 8);
  realskin::LoadEnglish();
  EXPECT_EQ(BuildModeDescriptions().size(), 10u);
  EXPECT_EQ(StartCaptionFor(1126), u"Create image");
  EXPECT_EQ(StartCaptionFor(1120), u"Start recovery");
}

// The menus' texts come from key tables: each key is in every shipped language, and a line is
// drawn exactly where the table names a key.
TEST(ModeMenu, TextKeysAreInEveryLanguage) {
  realskin::LoadEnglish();
  std::vector<std::u16string> keys;
  auto add = [&keys](const char16_t* key) {
    if (*key) keys.push_back(key);
  };
  const std::vector<ModeDescription> texts = BuildModeDescriptions();
  for (size_t i = 0; i < kModeDescriptionKeys.size(); ++i) {
    const ModeDescriptionKeys& k = kModeDescriptionKeys[i];
    add(k.title);
    add(k.heading);
    EXPECT_FALSE(texts[i].title.IsEmpty()) << i;
    for (size_t f = 0; f < k.features.size(); ++f) {
      add(k.features[f]);
      EXPECT_EQ(texts[i].features[f].IsEmpty(), !*k.features[f]) << i << " " << f;
    }
  }
  for (const auto& [id, entered] :
       {std::pair{0, true}, {0, false}, {1000, true}, {1010, true}, {1007, true}, {1006, true}})
    for (const char16_t* key : *OldMenuHelpLines(id, entered)) add(key);
  add(u"CloneNow");
  add(u"StartRecovery");
  EXPECT_EQ(langfiles::Missing(keys), std::vector<std::string>{});
}

TEST(ModeMenu, DescriptionRowsAndBullets) {
  realskin::LoadEnglish();
  const std::vector<ModeDescription> d = BuildModeDescriptions();
  const DescriptionLayout deleted = ComputeDescriptionLayout(d[1]);
  EXPECT_EQ(deleted.title, MakeRect(310, 50, 970, 90));
  EXPECT_EQ(deleted.heading, MakeRect(310, 110, 970, 145));
  ASSERT_EQ(deleted.bullets.size(), 3u);
  EXPECT_EQ(deleted.bullets[0].x, 325);
  EXPECT_EQ(deleted.bullets[0].y, 159);
  EXPECT_EQ(deleted.bullets[2].y, 159 + 70);
  ASSERT_EQ(deleted.features.size(), 3u);
  EXPECT_EQ(deleted.features[0], MakeRect(340, 145, 970, 180));
  EXPECT_EQ(deleted.features[1], MakeRect(340, 180, 970, 215));
  EXPECT_EQ(ComputeDescriptionLayout(d[8]).bullets.size(), 4u);  // system crash
  EXPECT_EQ(ComputeDescriptionLayout(d[9]).bullets.size(), 6u);  // device image
}

TEST(OldModeMenu, ModesByBrandGroup) {
  const struct {
    int id, groupB, other;
  } rows[] = {{1000, MODE_DEEP, MODE_DELETED},
              {1010, MODE_DEEP, MODE_FORMATTED},
              {1007, MODE_USB_CARD, MODE_LOST_PART},
              {1006, MODE_CLONE, MODE_CLONE},
              {1002, MODE_NONE, MODE_NONE}};
  for (const auto& r : rows) {
    EXPECT_EQ(OldMenuModeFor(r.id, true), r.groupB) << r.id;
    EXPECT_EQ(OldMenuModeFor(r.id, false), r.other) << r.id;
  }
}

TEST(OldModeMenu, HoverLinesAndLayout) {
  const auto* start = OldMenuHelpLines(0, true);
  const auto* end = OldMenuHelpLines(1000, false);
  ASSERT_TRUE(start && end);
  for (int i : {0, 1, 2, 3, 5}) EXPECT_EQ(CString((*start)[i]), CString((*end)[i])) << i;
  EXPECT_NE(CString((*start)[4]), CString((*end)[4]));
  EXPECT_EQ(CString((*OldMenuHelpLines(1006, true))[0]), u"ModeImageTitle");
  EXPECT_EQ(OldMenuHelpLines(4242, true), nullptr);

  const OldMenuLayout l = ComputeOldMenuLayout(1124, 704);
  ASSERT_TRUE(l.valid);
  EXPECT_EQ(l.buttons[0].x, 252 - 42);
  EXPECT_EQ(l.buttons[3].x, 252 - 42 + 561);
  EXPECT_EQ(l.buttons[0].y, 202 - 30);
  EXPECT_EQ(l.lines[5].y, 202 + 190 + 140);
  // A page of no size (a window placed hidden) is not laid out at all.
  EXPECT_FALSE(ComputeOldMenuLayout(0, 0).valid);
  EXPECT_FALSE(ComputeOldMenuLayout(-6, -116).valid);
}

}  // namespace

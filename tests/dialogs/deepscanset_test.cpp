// The deep-scan parameter dialog: the number check, size labels, the range checks in their order,
// the priority clamp and option bytes, and a run whose OK stores the parameters and narrows the
// scan source while Close changes nothing.
#include <gtest/gtest.h>

#include <QTimer>

#include "dialogs/deepscanparam.h"
#include "dialogs/deepscansetdlg.h"
#include "platform/msgdlg.h"
#include "realskin.h"
#include "sources/device.h"
#include "sources/filetype.h"

namespace {

std::vector<CString> g_messages;
BOOL Record(const CString& text, const CString&, const CString&) {
  g_messages.push_back(text);
  return FALSE;
}

// Empty text and up to twelve digits are accepted; a thirteenth digit or any letter is refused.
// Each label is the sector count times 512 bytes: 4194304 × 512 is 2 GiB, giving "2.00(GB)";
// 1433600 × 512 is 700 MiB; 999 × 512 = 511488 bytes, which is 499.50 KB.
TEST(DeepScanParamRules, NumbersAndLabels) {
  struct Case {
    const char16_t* text;
    bool valid;
  } cases[] = {
      {u"", true}, {u"0", true}, {u"123456789012", true}, {u"1234567890123", false}, {u"12a", false}};
  for (const Case& c : cases) EXPECT_EQ(IsParamNumberText(c.text), c.valid) << CString(c.text).ToUtf8();
  // The label after an edit tells the size its sector count amounts to.
  const struct {
    const char16_t *sectors, *label;
  } labels[] = {
      {u"4194304", u"2.00(GB)"}, {u"1433600", u"700.00(MB)"}, {u"999", u"499.50(KB)"}, {u"", u"0(B)"}};
  for (const auto& l : labels)
    EXPECT_EQ(SizeLabelText(l.sectors), CString(l.label)) << CString(l.sectors).ToUtf8();
}

// Each row fixes one more field than the row before, so the error reported is always the first
// failing one, in the order scan start, scan size, priority start, priority size, then the source
// bound.
TEST(DeepScanParamRules, RangeChecksInOrder) {
  struct Case {
    const char16_t *start, *size, *pstart, *psize;
    UINT64 end;
    ParamRangeError error;
  } cases[] = {
      {u"x", u"1", u"y", u"z", 0, ParamRangeError::ScanStart},
      {u"0", u"4096", u"y", u"z", 0, ParamRangeError::ScanSize},  // four digits: too short
      {u"0", u"04096", u"y", u"z", 0, ParamRangeError::PriorityStart},
      {u"0", u"04096", u"0", u"z", 0, ParamRangeError::PrioritySize},
      {u"0", u"04096", u"0", u"0", 0, ParamRangeError::None},
      {u"0", u"00000", u"0", u"0", 0, ParamRangeError::OutsideSource},  // an empty range
      {u"100", u"10000", u"0", u"0", 10050, ParamRangeError::OutsideSource},
      {u"100", u"09950", u"0", u"0", 10050, ParamRangeError::None},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CheckParamRanges(c.start, c.size, c.pstart, c.psize, c.end), c.error)
        << CString(c.start).ToUtf8() << " " << CString(c.size).ToUtf8();
}

// The scan range is 1000 to 2000. A priority start of 500 is raised to 1000 and keeps its count of
// 100. With 1900 + 500 the count is cut to 100, so the range ends at 2000. A start of 3000 is
// pulled to 2000 with a count of 0.
TEST(DeepScanParamRules, PriorityClampAndOptions) {
  struct Case {
    UINT64 pstart, pcount, wantStart, wantCount;
  } cases[] = {{500, 100, 1000, 100}, {1900, 500, 1900, 100}, {3000, 10, 2000, 0}};
  for (const Case& c : cases) {
    DeepScanParam p;
    p.scanStart = 1000;
    p.scanCount = 1000;
    p.priorityStart = c.pstart;
    p.priorityCount = c.pcount;
    ClampPriorityRange(p);
    EXPECT_EQ(p.priorityStart, c.wantStart);
    EXPECT_EQ(p.priorityCount, c.wantCount);
  }
  DeepScanParam p;
  p.options[1] = 2;  // set by the mode
  p.options[8] = 2;
  p.options[11] = 7;
  // Only four boxes are given, so every later box, including those for options 8 to 10, counts as
  // unticked.
  bool ticked[PARAM_OPTION_BOXES] = {true, true, false, true};
  ApplyOptionBoxes(p, ticked);
  EXPECT_EQ(p.options[0], 1);
  EXPECT_EQ(p.options[1], 2);
  EXPECT_EQ(p.options[2], 0);
  EXPECT_EQ(p.options[8], 0) << "options 8-10 always follow their boxes";
  EXPECT_EQ(p.options[11], 7);
  // Of the pairs checked, only box 1 with the value 2 is disabled.
  EXPECT_FALSE(OptionBoxEnabled(1, 2));
  EXPECT_TRUE(OptionBoxEnabled(2, 2));
  EXPECT_TRUE(OptionBoxEnabled(1, 1));
}

// The fixture scans a whole disk of 8388608 sectors, which is 4 GiB at 512 bytes, with option 1
// set to 2 by the mode and option 3 set to 1.
class DeepScanSetDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    realskin::LoadEnglish();
    realskin::Install();
    g_messages.clear();
    // The previous hook is kept so TearDown can put it back.
    old = SetMessageDlgHook(Record);
    PartInfo src;
    src.kind = PART_KIND_DISK;
    src.devicePath = u"/dev/null-disk";
    src.sectorCount = src.deviceSectors = 8388608;
    job.source = src;
    DeepScanParam& p = job.param;
    p.scanStart = 0;
    p.scanCount = 8388608;
    p.options[1] = 2;
    p.options[3] = 1;
  }
  void TearDown() override {
    SetMessageDlgHook(old);
    // Clears the stored parameters so one test's OK cannot reach the next test.
    ForgetStoredDeepScanParam();
  }
  MessageDlgHook old = nullptr;
  DeepScanJob job;
};

TEST_F(DeepScanSetDialog, OkStoresAndNarrowsCloseKeeps) {
  {
    CDeepScanSetDlg dlg(job, nullptr);
    // The lambda runs once DoModal's loop is turning, so it works on the live dialog. It must end
    // the dialog itself, or DoModal never returns.
    QTimer::singleShot(0, [&] {
      EXPECT_EQ(dlg.m_pageNormal.m_edit[1].GetText(), CString(u"8388608"));
      // Disabled because options[1] is 2, matching OptionBoxEnabled(1, 2) being false.
      EXPECT_FALSE(dlg.m_pageNormal.m_chkOption[1].IsWindowEnabled());
      dlg.m_pageNormal.m_edit[0].SetWindowText(u"2048");
      dlg.m_pageNormal.m_edit[1].SetWindowText(u"4096");
      // This refusal raises the ScanSizeErr message, the only message checked after the dialog
      // closes.
      dlg.OnOK();  // four digits: refused
      EXPECT_FALSE(dlg.IsEnded());
      dlg.m_pageNormal.m_edit[1].SetWindowText(u"4194304");
      dlg.m_pageNormal.m_edit[2].SetWindowText(u"100");
      // The priority start of 100 lies before the scan start and the size runs far past it. Both
      // are clamped on OK to the scan range of 2048 and 4194304 sectors.
      dlg.m_pageNormal.m_edit[3].SetWindowText(u"99999999");
      dlg.m_pageNormal.m_chkOption[3].SetCheck(0);
      // Each size shows whole after its number.
      for (int id : {1070, 1072, 1075, 1077}) {
        CTransparentStatic& label = dlg.m_pageNormal.m_stLabel[id - 1068];
        CDC measure;
        measure.SelectObject(label.m_pFont ? label.m_pFont : label.GetFont());
        EXPECT_LE(measure.GetTextExtent(label.GetText()).cx, label.width()) << label.GetText().ToUtf8();
      }
      // The label shows 99999999 × 512 = 51199999488 bytes, divided by 2^30, which gives 47.68.
      EXPECT_EQ(dlg.m_pageNormal.m_stLabel[1077 - 1068].GetText(), u"47.68(GB)");
      dlg.grab().save(QString::fromStdString(std::string(VANTOMIR_BINARY_DIR) + "/deep-scan-parameters.png"));
      dlg.OnOK();
    });
    // The dialog sits in its own block, so it is destroyed before the stored parameters are read.
    ASSERT_EQ(dlg.DoModal(), IDOK);
  }
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0], GetLangText(u"ScanSizeErr"));
  const DeepScanParam p = GetStoredDeepScanParam();
  EXPECT_EQ(p.scanStart, 2048u);
  EXPECT_EQ(p.scanCount, 4194304u);
  EXPECT_EQ(p.priorityStart, 2048u);
  EXPECT_EQ(p.priorityCount, 4194304u);
  EXPECT_EQ(p.options[1], 2);
  // This is 0 because box 3 was unticked, while option 1 stays 2 because its box is disabled.
  EXPECT_EQ(p.options[3], 0);
  EXPECT_EQ(job.source.firstSector, 2048u);
  EXPECT_EQ(job.source.sectorCount, 4194304u);

  // A second dialog on the narrowed job changes an edit and cancels; the checks below show that
  // neither the stored start nor the source moved.
  CDeepScanSetDlg closed(job, nullptr);
  QTimer::singleShot(0, [&] {
    closed.m_pageNormal.m_edit[0].SetWindowText(u"0");
    closed.OnCancel();
  });
  EXPECT_EQ(closed.DoModal(), IDCANCEL);
  EXPECT_EQ(GetStoredDeepScanParam().scanStart, 2048u);
  EXPECT_EQ(job.source.firstSector, 2048u);
}

// The file-type page shows the catalogue's tree; OK writes the ticks back (a type and the
// category it belongs to), Close leaves the catalogue as it was.
TEST_F(DeepScanSetDialog, FilePageRoundTripsTheChosenTypes) {
  InitFileTypeTable();
  const std::vector<FileTypeRow> before = FileTypeTable;
  const std::vector<FileCategory> categoriesBefore = FileCategoryTable;
  // This finds the first ticked type in categories 6 to 12. A value of 0 means none was found,
  // which the assert catches.
  DWORD type = 0;
  for (DWORD t = FILE_TYPE_FIRST; t <= FILE_TYPE_LAST && t < FileTypeTable.size() && !type; ++t)
    if (FileTypeTable[t].category >= 6 && FileTypeTable[t].category <= 12 && FileTypeTable[t].checkState)
      type = t;
  ASSERT_NE(type, 0u);
  const DWORD category = FileTypeTable[type].category;
  // Run 0 unticks the type and presses OK. Run 1 toggles it back to ticked and cancels, so both
  // runs expect the type to stay unticked.
  for (int run = 0; run < 2; ++run) {
    CDeepScanSetDlg dlg(job, nullptr);
    QTimer::singleShot(0, [&] {
      EXPECT_GT(dlg.m_pageFile.m_tree.GetCount(), 7u);
      dlg.ShowTab(1);
      ASSERT_TRUE(dlg.m_pageFile.m_tree.ToggleItem(dlg.m_pageFile.m_tree.FindItem(type)));
      if (run == 0) {
        dlg.m_pageFile.m_tree.Expand(dlg.m_pageFile.m_tree.FindItem(category), TVE_EXPAND);
        dlg.grab().save(
            QString::fromStdString(std::string(VANTOMIR_BINARY_DIR) + "/deep-scan-file-types.png"));
        dlg.OnOK();
      } else {
        dlg.OnCancel();
      }
    });
    dlg.DoModal();
    EXPECT_EQ(FileTypeTable[type].checkState, 0u) << "run " << run;  // the second run's untick is dropped
    EXPECT_EQ(FileCategoryTable[category].checkState, 2u) << "some of the category";
    for (DWORD t = FILE_TYPE_FIRST; t < FileTypeTable.size() && t <= FILE_TYPE_LAST; ++t)
      if (t != type) EXPECT_EQ(FileTypeTable[t].checkState, before[t].checkState) << t;
  }
  // The tables are globals, so they are restored for the tests that follow.
  FileTypeTable = before;
  FileCategoryTable = categoriesBefore;
}

}  // namespace

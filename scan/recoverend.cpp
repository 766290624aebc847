// The end of a recovery: the last flush, the list of what was not written, and what the user is
// told - how many files were written, not written and why, written but not confirmed by the
// target, left out, renamed.
#include <algorithm>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/pathtext.h"
#include "core/report.h"
#include "platform/msgdlg.h"
#include "scan/deepscanjob.h"
#include "scan/recoverjob.h"
#include "sources/device.h"

namespace {

void Message(const CString& text) { ShowMessageDlg(text, CString(), CString()); }

// A path below the save folder as the list names it.
CString BelowSaveFolder(const RecoverJob& job, std::string path) {
  if (!job.savePath.empty() && path.rfind(job.savePath + "/", 0) == 0)
    path = path.substr(job.savePath.size() + 1);
  return CString::FromUtf8(path);
}

// What was not written: how many and the main reason, the files left out below folders that
// could not be made, and their names when few (else where their list is).
void NotWrittenLines(const RecoverJob& job, std::vector<CString>& lines, bool& listShown) {
  const DWORD noted = FailuresNoted(job) - job.failCounts[size_t(SaveFail::NotFlushed)];
  const DWORD folders = std::min(job.foldersFailed, noted);
  const CString reason = GetLangText(SaveFailTextKey(MainSaveFail(job)));
  if (noted == folders && folders != 0)
    lines.push_back(
        FormatText(GetLangTextForCount(folders, u"LsNotWrittenFolderOne", u"LsNotWrittenFolders").GetString(),
                   folders, reason.GetString()));
  else if (folders != 0)
    lines.push_back(FormatText(GetLangText(u"LsNotWrittenBoth").GetString(), noted - folders, folders,
                               reason.GetString()));
  else if (noted != 0)
    lines.push_back(
        FormatText(GetLangTextForCount(noted, u"LsNotWrittenFileOne", u"LsNotWrittenFiles").GetString(),
                   noted, reason.GetString()));
  if (job.filesLeftOut)
    lines.push_back(
        FormatText(GetLangTextForCount(job.filesLeftOut, u"LsLeftOutFileOne", u"LsLeftOutFiles").GetString(),
                   job.filesLeftOut));
  if (noted == 0) return;
  CString names;
  DWORD shown = 0;
  for (const SaveFailure& f : job.failures) {
    if (f.reason == SaveFail::NotFlushed) continue;
    if (shown == RECOVER_FAIL_NAMES_SHOWN) break;
    if (!names.IsEmpty()) names += u", ";
    names += BelowSaveFolder(job, f.path) + (f.folder ? u"/" : u"");
    ++shown;
  }
  if (noted <= RECOVER_FAIL_NAMES_SHOWN) {
    lines.push_back(FormatText(GetLangText(u"LsFailNames").GetString(), names.GetString()));
  } else if (!job.failListPath.empty()) {
    lines.push_back(FormatText(GetLangText(u"LsFailListAt").GetString(),
                               CString::FromUtf8(job.failListPath).GetString()));
    listShown = true;
  } else {
    lines.push_back(
        FormatText(GetLangText(u"LsFailNamesMore").GetString(), names.GetString(), noted - shown));
  }
}

// The finished dialog's first line: the files recovered and their size, or, when the target did
// not confirm some, the files written.
CString RecoverTotalText(const RecoverJob& job) {
  // Files the target did not confirm are written, not recovered: counted as such, never left out.
  if (job.filesUnconfirmed != 0) {
    const DWORD files = job.filesWritten + job.filesUnconfirmed;
    return FormatText(
        GetLangTextForCount(files, u"RecoverTotalWrittenOne", u"RecoverTotalWritten").GetString(), files,
        GetSizeText(job.bytesWritten - std::min(job.bytesWritten, job.bytesDamaged) + job.bytesUnconfirmed)
            .GetString());
  }
  return FormatText(
      GetLangTextForCount(RecoverTotals.lastFiles, u"RecoverTotalInfoOne", u"RecoverTotalInfo").GetString(),
      RecoverTotals.lastFiles, GetSizeText(RecoverTotals.lastBytes).GetString());
}

// The files written under the damaged name: written too, so counted here, apart from the whole.
CString DamagedTotalText(const RecoverJob& job) {
  if (job.filesDamaged == 0) return CString();
  return FormatText(
      GetLangTextForCount(job.filesDamaged, u"RecoverDamagedInfoOne", u"RecoverDamagedInfo").GetString(),
      job.filesDamaged, GetSizeText(std::min(job.bytesWritten, job.bytesDamaged)).GetString());
}

}  // namespace

bool RecoveredNothing(const RecoverJob& job) {
  return job.filesWritten == 0 && job.filesDamaged == 0 && job.filesUnconfirmed == 0 &&
         (FailuresNoted(job) != 0 || job.filesLeftOut != 0 || job.filesFailed != 0);
}

CString RecoverFailureText(const RecoverJob& job) {
  std::vector<CString> lines;
  bool listShown = false;
  NotWrittenLines(job, lines, listShown);
  if (job.filesUnconfirmed) {
    // They stand in the folder under their own names: the user must know which to check.
    lines.push_back(FormatText(
        GetLangTextForCount(job.filesUnconfirmed, u"LsUnconfirmedFileOne", u"LsUnconfirmedFiles").GetString(),
        job.filesUnconfirmed));
    if (!job.failListPath.empty() && !listShown)
      lines.push_back(FormatText(GetLangText(u"LsFailListAt").GetString(),
                                 CString::FromUtf8(job.failListPath).GetString()));
  } else if (job.flushFailed) {
    lines.push_back(GetLangText(u"LsFlushFailed"));
  }
  if (job.filesRenamed)
    lines.push_back(
        FormatText(GetLangTextForCount(job.filesRenamed, u"LsRenamedFileOne", u"LsRenamedFiles").GetString(),
                   job.filesRenamed));
  CString text;
  for (const CString& line : lines) {
    if (!text.IsEmpty()) text += u"\n";
    text += line;
  }
  return text;
}

void EndRecoverWrite(RecoverJob& job, int dirFd) {
  FlushSavedFiles(job, dirFd);
  WriteFailureList(job, dirFd, job.savePath);
}

void ReportRecoverEnd(const RecoverJob& job, HWND parent) {
  const uint32_t fails = OtherReadFailCount.load();
  if (fails != 0) {
    CString text = FormatText(
        GetLangTextForCount(fails, u"RecoverEncountErrOne", u"RecoverEncountErr").GetString(), fails);
    if (IsUsbDevice(CurrentJobSource())) text += u"\n" + GetLangText(u"MaybeUsbPoorContact");
    Message(text);
    ReportText(24, TRUE, FormatText(u"Disk scan error: %u / %u", fails, OtherReadCount.load()));
  }
  // Files whose chain is broken, or that another file took from a cluster on, read whole: they
  // are told apart from those with unread sectors.
  const DWORD chainBroken = std::min(RecoverTotals.lastChainBroken, RecoverTotals.lastDamaged);
  const DWORD overwritten = std::min(RecoverTotals.lastOverwritten, RecoverTotals.lastDamaged - chainBroken);
  CString damagedText;
  auto tell = [&](DWORD count, const char16_t* one, const char16_t* many) {
    if (count == 0) return;
    if (!damagedText.IsEmpty()) damagedText += u"\n";
    damagedText += FormatText(GetLangTextForCount(count, one, many).GetString(), count);
  };
  tell(RecoverTotals.lastDamaged - chainBroken - overwritten, u"LsDamagedFileOne", u"LsDamagedFiles");
  tell(chainBroken, u"LsChainBrokenFileOne", u"LsChainBrokenFiles");
  tell(overwritten, u"LsOverwrittenFileOne", u"LsOverwrittenFiles");
  if (!damagedText.IsEmpty()) Message(damagedText);
  const CString failures = RecoverFailureText(job);
  // Nothing written is no finished recovery: it is told as the failure it is.
  if (RecoveredNothing(job)) {
    Message(GetLangText(u"LsNothingRecovered") + u"\n" + failures);
    return;
  }
  CString summary = RecoverTotalText(job);
  if (const CString damaged = DamagedTotalText(job); !damaged.IsEmpty()) summary += u"\n" + damaged;
  if (!failures.IsEmpty()) summary += u"\n" + failures;
  if (auto dlg = GetRecoverJobHooks().finishedDlg) dlg(summary, parent);
}

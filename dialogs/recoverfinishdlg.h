// The dialog shown when a recovery has finished: the summary, a button that opens the target
// folder and, after large recoveries, up to five notice lines and links.
#pragma once

#include <utility>
#include <vector>

#include "ckctrl/skinbutton.h"
#include "ckctrl/skindialog.h"
#include "ckctrl/skinstatic.h"

// One notice: a text line (empty link) or a link line.
using NoticeLink = std::pair<CString, CString>;

constexpr UINT64 FINISH_NOTICE_MIN_BYTES = 16777216;
constexpr DWORD FINISH_NOTICE_MIN_FILES = 31;

// A summary of several lines (what was not written, and why) is shown in the wide form.
constexpr int FINISH_WIDE_WIDTH = 400;

struct FinishLayout {
  int width, height;
  RECT folderButton, closeButton;
  RECT summary;  // the summary line, or lines
  struct Placed {
    int id;  // the label or link button
    RECT rect;
    size_t notice;  // position in the notice list
  };
  std::vector<Placed> notices;  // in list order
};

// The support links of the configuration as notice lines (text, and the address when it is a
// web address).
std::vector<NoticeLink> FinishNotices();

// Pure: the dialog's size and the places of its controls for the run totals and notices.
// summaryHeight: 0 for a summary of one line; else the height its lines take in the wide form.
FinishLayout ComputeFinishLayout(UINT64 totalBytes, DWORD totalFiles, const std::vector<NoticeLink>& notices,
                                 int summaryHeight = 0);

class CSupportSoftDlg : public CSkinDialogEx {
 public:
  CSupportSoftDlg(CWnd* parent, std::vector<NoticeLink> notices = {});

  BOOL OnInitDialog() override;
  void DoDataExchange() override;
  void OnBnClickedOpenFolder();
  void OnBnClickedLink(int n);
  const FinishLayout& Layout() const { return m_layout; }

  CString m_strSummary;
  std::vector<CString> m_links;

  CTransparentStatic m_txtEnd;
  CTransparentStatic m_txtSummary;
  CTransparentStatic m_txtNotices[5];
  CHyperlinkButton m_btnLinks[5];
  CSkinButton m_btnFolder;
  CSkinButton m_btnClose;

 private:
  std::vector<NoticeLink> m_notices;
  FinishLayout m_layout{};
};

// The finished dialog as the recovery jobs show it (user-interface thread).
void RunRecoverFinishDlg(const CString& summary, HWND parent);

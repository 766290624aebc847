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

struct FinishLayout {
  int width, height;
  RECT folderButton, closeButton;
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
FinishLayout ComputeFinishLayout(UINT64 totalBytes, DWORD totalFiles, const std::vector<NoticeLink>& notices);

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

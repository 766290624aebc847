// The preview window: one found file before it is recovered. Its name, size and times with a
// waiting animation while the preview worker prepares it, then its content as a picture, a
// text or a hex dump, with Recover, Open and Close. One window for the whole run, made hidden
// at start-up and shown by ShowFilePreview.
#pragma once

#include "ckctrl/picwnd.h"
#include "ckctrl/previewqueue.h"
#include "ckctrl/previewworker.h"
#include "ckctrl/skinbutton.h"
#include "ckctrl/skindialog.h"
#include "ckctrl/skinstatic.h"
#include "dialogs/previewhex.h"
#include "ui/textview.h"

// The content page (template 328).
// The height of the information lines under the content.
constexpr int PREVIEW_INFO_HEIGHT = 46;

class CPreviewChildDlg : public CSkinChildDialog {
 public:
  explicit CPreviewChildDlg(CWnd* parent);

  BOOL OnInitDialog() override;
  void DoDataExchange() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  void OnSkinSize(int cx, int cy) override;
  void DrawBackgroundExtra(CDC* dc) override;

  // New content: copies of the bytes and the text; kind decides the view.
  void SetContent(DWORD kind, DWORD requestType, const BYTE* bytes, size_t length, const CString& text);
  void ChooseView();
  void Layout(int cx, int cy);
  void OnBnClickedHex();
  void OnBnClickedImage();

  CSkinButton m_btnHex;    // 1012
  CSkinButton m_btnImage;  // 1013
  CTextView m_edit;        // 1114
  CPicWnd m_picWnd;        // 1046
  CSkinButton m_btnRecover;
  CSkinButton m_btnOpen;
  CSkinButton m_btnClose;
  CTransparentStatic m_stHint;  // 1119
  CTransparentStatic m_stInfo;  // 1120: the file's name, size and times, under the content

  DWORD m_kind = 0;
  DWORD m_requestType = 0;
  int m_view = 2;  // 1 hex, 2 text
  // The file's information lines: shown under the content, never over a picture or inside a text.
  CString m_fileInfo, m_hexText, m_contentText;
  std::vector<BYTE> m_bytes;
  CFont m_fixedFont;
  DWORD m_sourceId = 0, m_index = 0;  // what Recover and Open act on
};

class CPreviewDlg : public CSkinDialogEx {
 public:
  explicit CPreviewDlg(CWnd* parent = nullptr);
  ~CPreviewDlg() override;

  BOOL OnInitDialog() override;
  void DoDataExchange() override;
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
  void OnTimer(UINT_PTR id) override;
  void OnCancel() override;
  void OnSkinSize(int cx, int cy) override;
  void DrawBackgroundExtra(CDC* dc) override;

  // Fills the information lines and goes back to waiting.
  void ShowFileInfo(const FileInfo& entry);
  void Begin(DWORD sourceId, DWORD index) { m_sourceId = sourceId, m_index = index; }
  // WM_PREVIEW_CONTENT: takes the waiting content; drops it when hidden or stale.
  void OnPreviewContent();
  // Ends the waiting and shows the page with the content it holds.
  void ShowContentPage();
  bool IsShowingContent() const { return m_contentShown; }
  CPreviewChildDlg& Page() { return m_page; }

  CTransparentStatic m_stLines[5];  // 1115-1119

 private:
  CPreviewChildDlg m_page;
  CFont m_lineFont;
  QImage m_strip;
  int m_frame = 0;
  int m_animX = -1;
  bool m_contentShown = false;
  DWORD m_sourceId = 0, m_index = 0;
};

// Creates the one preview window (hidden) and registers it with the preview worker.
CPreviewDlg* CreatePreviewWindow(CWnd* parent);
// Unregisters and deletes it (after the worker was stopped).
void DestroyPreviewWindow();
CPreviewDlg* GetPreviewWindow();
// Shows a file of the store (a source id, or a view id with a node index) and asks the worker
// for its content. False (with the "RightClickToPreview" message) when it is not in the store.
bool ShowFilePreview(DWORD sourceId, DWORD index);

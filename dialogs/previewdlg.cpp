/*
 * Keeps one preview window for the whole run in g_previewWindow and drives it through a waiting
 * phase and a content phase. ShowFilePreview resolves the entry under the store lock, fills the
 * information lines, shows the window, records the file's ids with Begin and queues a request.
 * While waiting, a 200 ms timer redraws the background, and each paint steps the waiting strip one
 * frame. The worker's answer arrives as WM_PREVIEW_CONTENT, which WindowProc routes to
 * OnPreviewContent. That handler drops hidden or stale content, hands the rest to the page and
 * calls ShowContentPage, which stops the timer and swaps the lines for the page.
 */
#include "dialogs/previewdlg.h"

#include "ckctrl/previewtypes.h"
#include "core/config.h"
#include "core/timetext.h"
#include "platform/msgdlg.h"
#include "sources/filestore.h"
#include "ui/mainwnd.h"
#include "ui/respictures.h"
#include "ui/respreviewart.h"
#include "ui/uifonts.h"

namespace {

constexpr UINT IDD_PREVIEW = 232;
constexpr UINT_PTR TIMER_ANIMATION = 1;
constexpr UINT ANIMATION_MS = 200;

// The one preview window, or null before CreatePreviewWindow and after DestroyPreviewWindow; the
// destructor clears it too, so it does not keep pointing at a deleted window.
CPreviewDlg* g_previewWindow = nullptr;

// Builds one information line: the key's language text, then ": ", then the value, for example the
// FileBigName text followed by the file's name.
CString Line(const char16_t* key, const CString& value) { return GetLangText(key) + u": " + value; }

}  // namespace

CPreviewDlg::CPreviewDlg(CWnd* parent) : CSkinDialogEx(IDD_PREVIEW, parent), m_page(this) {}

CPreviewDlg::~CPreviewDlg() {
  if (g_previewWindow == this) g_previewWindow = nullptr;
}

void CPreviewDlg::DoDataExchange() {
  // Binds controls 1115 to 1119 to m_stLines[0] to m_stLines[4], in that order.
  for (int i = 0; i < 5; ++i) DDX_Control(1115 + i, m_stLines[i]);
}

BOOL CPreviewDlg::OnInitDialog() {
  CSkinDialogEx::OnInitDialog();
  CreateUiFont(u"MenuNom", m_lineFont);
  for (CTransparentStatic& s : m_stLines) CopyFont(&m_lineFont, &s.m_pFont);
  SetTitle(GetLangText(u"Preview"));
  SetIcon();
  m_page.Create();
  m_page.ShowWindow(SW_HIDE);
  m_stLines[0].SetText(GetLangText(u"PreparePreview"));
  LoadResBitmap(IDB_WAIT_STRIP, m_strip);
  RECT rc;
  GetClientRect(&rc);
  // Places the content page once for the starting client size; later sizes come through
  // OnSkinSize.
  OnSkinSize(rc.right, rc.bottom);
  return TRUE;
}

void CPreviewDlg::OnSkinSize(int cx, int cy) {
  // Leaves 5 px at each side, 55 above and 5 below, clamped at zero for tiny windows; a 700 x 500
  // client gives a 690 x 440 page at (5, 55).
  m_page.MoveWindow(5, 55, std::max(0, cx - 10), std::max(0, cy - 60));
}

void CPreviewDlg::DrawBackgroundExtra(CDC* dc) {
  // The strip is drawn only while waiting and only if its bitmap loaded.
  if (m_contentShown || m_strip.isNull()) return;
  const int w = dc->Width(), h = dc->Height();
  dc->FillSolidRect(3, 38, std::max(0, w - 6), std::max(0, h - 41), 0xFFFFFF);
  // One frame further on each paint, wrapping to 0 after the last, so the timer's redraw is what
  // animates it. The x position is fixed at the first paint, centred in that width.
  m_frame = (m_frame + 1) % WAIT_FRAME_COUNT;
  if (m_animX < 0) m_animX = std::max(0, (w - WAIT_FRAME_SIDE) / 2);
  dc->DrawImage(m_animX, 100, WAIT_FRAME_SIDE, WAIT_FRAME_SIDE,
                m_strip.copy(m_frame * WAIT_FRAME_SIDE, 0, WAIT_FRAME_SIDE, WAIT_FRAME_SIDE));
}

void CPreviewDlg::OnTimer(UINT_PTR id) {
  if (id == TIMER_ANIMATION) RedrawBackground();
}

// Hides the window instead of ending the dialog, so the single window stays alive for the next
// preview.
void CPreviewDlg::OnCancel() { ShowWindow(SW_HIDE); }

void CPreviewDlg::ShowFileInfo(const FileInfo& entry) {
  m_contentShown = false;
  SetTimer(TIMER_ANIMATION, ANIMATION_MS);
  m_page.ShowWindow(SW_HIDE);
  RedrawBackground();  // the white waiting area first: the lines take their background from it
  // A null name gives an empty name line.
  const CString name = entry.name ? CString(entry.name) : CString();
  const CString size = GetSizeText(entry.size);
  const CString created = PackedTimeToText(entry.created), modified = PackedTimeToText(entry.modified);
  m_stLines[0].SetText(GetLangText(u"PreparePreview"));
  m_stLines[1].SetText(Line(u"FileBigName", name));
  m_stLines[2].SetText(Line(u"FileBigSize", size));
  m_stLines[3].SetText(Line(u"CreateBigTime", created));
  m_stLines[4].SetText(Line(u"FixBigTime", modified));
  m_page.m_fileInfo = Line(u"FileBigName", name) + u"      " + Line(u"FileBigSize", size) + u"\r\n" +
                      Line(u"CreateBigTime", created) + u"      " + Line(u"FixBigTime", modified);
  for (CTransparentStatic& s : m_stLines) s.ShowWindow(SW_SHOW);
}

LRESULT CPreviewDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_PREVIEW_CONTENT) {
    OnPreviewContent();
    return 0;
  }
  return CSkinDialogEx::WindowProc(msg, wParam, lParam);
}

void CPreviewDlg::OnPreviewContent() {
  PreviewBlobOwner blob;
  PreviewRequest request;
  bool hasRequest = false;
  if (!TakePreviewContent(blob, request, hasRequest)) return;
  // Hidden: dropped. Content of an earlier file, still in service when the user moved on:
  // dropped too, or it would show under the newer file's name (and Recover would save that).
  if (!IsWindowVisible() || (hasRequest && (request.sourceId != m_sourceId || request.index != m_index)))
    return;
  // From here on, Recover and Open on the page act on the file whose content is shown.
  m_page.m_sourceId = m_sourceId;
  m_page.m_index = m_index;
  // A picture answered by a text (its bytes could not be read, or another file holds them) shows
  // the text: decoded as a picture it would be a blank that invites recovery.
  const bool toldInstead = hasRequest && blob->kind == FT_TXT && IsThumbPictureType(request.typeId);
  // Example: a request for a picture type answered with an FT_TXT blob shows as FT_TXT text. A
  // picture blob shows under the request's type. With no request, the blob's own kind decides.
  const DWORD kind = hasRequest && !toldInstead ? request.typeId : blob->kind;
  m_page.SetContent(kind, kind, blob->Picture(), blob->pictureLength, blob->Text());
  ShowContentPage();
}

void CPreviewDlg::ShowContentPage() {
  KillTimer(TIMER_ANIMATION);
  m_contentShown = true;
  RedrawBackground();
  for (CTransparentStatic& s : m_stLines) s.ShowWindow(SW_HIDE);
  m_page.ShowWindow(SW_SHOW);
  m_page.GetWidget()->raise();
  m_page.ChooseView();
}

// A second call returns the existing window and ignores parent.
CPreviewDlg* CreatePreviewWindow(CWnd* parent) {
  if (g_previewWindow) return g_previewWindow;
  g_previewWindow = new CPreviewDlg(parent);
  g_previewWindow->Create();
  g_previewWindow->ShowWindow(SW_HIDE);
  SetPreviewWindow(g_previewWindow->GetSafeHwnd());
  return g_previewWindow;
}

void DestroyPreviewWindow() {
  // Unregistered before the delete, so the registration never names a deleted window.
  SetPreviewWindow(nullptr);
  delete g_previewWindow;
  g_previewWindow = nullptr;
}

CPreviewDlg* GetPreviewWindow() { return g_previewWindow; }

// The store lock is held while the entry is read and queued. It is released before the message
// box, so the modal box does not keep the store locked.
bool ShowFilePreview(DWORD sourceId, DWORD index) {
  FileStore& store = TheFileStore();
  auto guard = store.Lock();
  const FileInfo* entry = store.ResolveEntry(sourceId, index);
  CPreviewDlg* dlg = g_previewWindow;
  if (!entry || !dlg) {
    guard.unlock();
    ShowMessageDlg(GetLangText(u"RightClickToPreview"), CString(), CString());
    return false;
  }
  CenterWndOnMain(dlg, 0, 0);
  dlg->ShowFileInfo(*entry);
  dlg->ShowWindow(SW_SHOWNORMAL);
  dlg->GetWidget()->raise();
  // OnPreviewContent drops any answer whose ids differ from the ones recorded here.
  dlg->Begin(sourceId, index);
  QueuePreviewRequest(sourceId, index, entry, PREVIEW_PANE);
  return true;
}

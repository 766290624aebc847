// gallery [OUTPUT_DIR]: shows each skinned control and dialog with the generated skin and
// saves a PNG screenshot of each (default folder: <temp>/vantomir-gallery).
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "../skingen/skinart.h"
#include "ckctrl/skindialog.h"
#include "ckctrl/skinstatic.h"
#include "core/config.h"
#include "core/progress.h"
#include "dialogs/messagedlg.h"
#include "dialogs/progressdlg.h"
#include "platform/ui/drawpic.h"
#include "platform/ui/respictures.h"
#include "platform/ui/uidispatcher.h"
#include "platform/ui/uifonts.h"

namespace {

std::map<std::u16string, std::vector<BYTE>> g_files;
std::map<std::u16string, SkinImage> g_images;

const SkinImage* GalleryLookup(const CString& path) {
  auto it = g_images.find(path.Str());
  return it == g_images.end() ? nullptr : &it->second;
}

void LoadGeneratedSkin() {
  for (const QString& name : skinart::PictureNames()) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    skinart::DrawPicture(name).save(&buffer, "BMP");
    const CString key = FromQString(name);
    g_files[key.Str()].assign(bytes.begin(), bytes.end());
    g_images[key.Str()] = SkinImage{g_files[key.Str()].data(), DWORD(g_files[key.Str()].size())};
  }
  SetSkinImageLookup(&GalleryLookup);
}

bool Save(QWidget* w, const QDir& dir, const char* name) {
  w->show();
  QApplication::processEvents();
  const QString path = dir.filePath(QString::fromLatin1(name));
  const bool ok = w->grab().save(path, "PNG");
  std::printf("%s %s\n", ok ? "saved" : "FAILED", qPrintable(path));
  return ok;
}

const DlgItemTemplate kControls[] = {
    {1001, DlgItemKind::Static, 20, 48, 300, 20, WS_CHILD | WS_VISIBLE, u"Skinned controls on a skinned dialog"},
    {1, DlgItemKind::Button, 20, 80, 110, 30, WS_CHILD | WS_VISIBLE, u"Normal"},
    {2, DlgItemKind::Button, 140, 80, 110, 30, WS_CHILD | WS_VISIBLE, u"Held down"},
    {3, DlgItemKind::Button, 260, 80, 110, 30, WS_CHILD | WS_VISIBLE | WS_DISABLED, u"Disabled"},
    {4, DlgItemKind::Button, 380, 80, 130, 30, WS_CHILD | WS_VISIBLE, u"With icon"},
    {10, DlgItemKind::Button, 20, 130, 160, 20, WS_CHILD | WS_VISIBLE | WS_GROUP | BS_AUTOCHECKBOX, u"Check box (on)"},
    {11, DlgItemKind::Button, 20, 155, 160, 20, WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX, u"Check box (off)"},
    {12, DlgItemKind::Button, 200, 130, 160, 20, WS_CHILD | WS_VISIBLE | WS_GROUP | BS_AUTORADIOBUTTON, u"Radio one"},
    {13, DlgItemKind::Button, 200, 155, 160, 20, WS_CHILD | WS_VISIBLE | BS_AUTORADIOBUTTON, u"Radio two (on)"},
    {14, DlgItemKind::Button, 380, 130, 130, 20, WS_CHILD | WS_VISIBLE | WS_GROUP, u"A text link"},
    {20, DlgItemKind::Button, 20, 200, 120, 30, WS_CHILD | WS_VISIBLE, u"Tab"},
    {21, DlgItemKind::Button, 140, 200, 120, 30, WS_CHILD | WS_VISIBLE, u"Selected tab"},
};
const DlgTemplate kControlsDlg = {9100, WS_POPUP | WS_VISIBLE | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX,
                                  540, 260, u"Vantomir gallery", kControls, std::size(kControls)};

class CGalleryDlg : public CSkinDialogEx {
 public:
  CGalleryDlg() : CSkinDialogEx(&kControlsDlg, nullptr) {}
  void DoDataExchange() override {
    DDX_Control(1001, m_label);
    for (int i = 0; i < 4; ++i) DDX_Control(1 + i, m_buttons[i]);
    for (int i = 0; i < 4; ++i) DDX_Control(10 + i, m_checks[i]);
    DDX_Control(14, m_link);
    DDX_Control(20, m_tabs[0]);
    DDX_Control(21, m_tabs[1]);
  }
  BOOL OnInitDialog() override {
    CSkinDialogEx::OnInitDialog();
    SetIcon();
    m_label.m_crText = 0x303030;
    m_label.SetText(m_label.GetWindowText());
    m_buttons[1].m_bHeldDown = true;
    LoadResIcon(IDI_APP, m_buttons[3].m_hIcon);
    m_checks[0].SetCheck(1);
    m_checks[3].SetCheck(1);
    for (int i = 0; i < 2; ++i)
      m_tabs[i].SetSkinBitmaps(FindSkinImage(u"Btn/TabBtnNormal.bmp"), FindSkinImage(u"Btn/TabBtnOver.bmp"),
                               FindSkinImage(u"Btn/TabBtnDown.bmp"));
    m_tabs[0].m_bCentered = m_tabs[1].m_bCentered = true;
    m_tabs[1].m_bSelected = true;
    m_tabs[0].move(20, 200);
    m_tabs[1].move(140, 200);
    return TRUE;
  }
  CTransparentStatic m_label;
  CSkinButton m_buttons[4];
  CSkinCRButton m_checks[4];
  CHyperlinkButton m_link;
  CTabButton m_tabs[2];
};

template <typename T>
void Put(ProgressRecord& r, size_t offset, T v) {
  std::memcpy(reinterpret_cast<BYTE*>(&r) + offset, &v, sizeof v);
}

}  // namespace

int main(int argc, char** argv) {
  if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  InstallUiDispatcher();
  InitUiFonts();
  LoadGeneratedSkin();
  for (const char16_t* line : {u"OK:OK", u"Message:Message", u"ProcessInfo:Progress", u"WaitScanData:Scanning the disk",
                               u"ScanRange:Scanned", u"FindFileNum:Files found"})
    AddLangLine(line);
  LangTableLoaded = TRUE;

  const QDir dir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::temp().filePath("vantomir-gallery"));
  QDir().mkpath(dir.path());
  bool ok = true;

  CGalleryDlg controls;
  controls.Create();
  ok &= Save(&controls, dir, "controls.png");

  CMessageDlg two(PrepareMessageText(u"Recover the 1,024 checked files to the chosen folder?\\nThis may take a while."),
                  u"Recover", u"Cancel");
  two.Create();
  ok &= Save(&two, dir, "messagebox_two_buttons.png");
  CMessageDlg one(u"The scan has finished.", u"", u"");
  one.Create();
  ok &= Save(&one, dir, "messagebox_one_button.png");

  uint32_t state = 0;
  CProgressDlg progress(&state, nullptr);
  progress.Create();
  ProgressRecord r{};
  r.kind = 2;
  Put<UINT64>(r, 8, 4096 * 100);
  Put<UINT64>(r, 16, 4096 * 37);
  Put<DWORD>(r, 24, 1234);
  PublishProgress(r);
  progress.OnTimer(1);
  ok &= Save(&progress, dir, "progress.png");

  progress.EndDialog(IDOK);
  RemoveUiDispatcher();
  return ok ? 0 : 1;
}

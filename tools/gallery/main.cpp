// gallery [OUTPUT_DIR]: shows each skinned control and dialog with the generated skin and
// saves a PNG screenshot of each (default folder: <temp>/vantomir-gallery).
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QMenu>
#include <QMouseEvent>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "../skingen/skinart.h"
#include "ckctrl/skindialog.h"
#include "ckctrl/skinedit.h"
#include "ckctrl/skinlist.h"
#include "ckctrl/skinstatic.h"
#include "ckctrl/splashwnd.h"
#include "ckctrl/sxgroupbox.h"
#include "core/config.h"
#include "core/progress.h"
#include "dialogs/aboutdlg.h"
#include "dialogs/mainmenus.h"
#include "dialogs/messagedlg.h"
#include "dialogs/previewdlg.h"
#include "dialogs/progressdlg.h"
#include "dialogs/supporterdlg.h"
#include "ui/drawpic.h"
#include "ui/respictures.h"
#include "ui/uidispatcher.h"
#include "ui/uifonts.h"

namespace {

// Encoded BMP bytes of each generated picture, by path; SkinImage entries point into these
// vectors, so a vector must not be reassigned or resized while its image is in use.
std::map<std::u16string, std::vector<BYTE>> g_files;
// Views over the g_files bytes; std::map nodes do not move on insert, so pointers returned by
// GalleryLookup stay valid while entries remain.
std::map<std::u16string, SkinImage> g_images;

// Lookup installed through SetSkinImageLookup; returns null for any path the generator did not
// draw.
const SkinImage* GalleryLookup(const CString& path) {
  auto it = g_images.find(path.Str());
  return it == g_images.end() ? nullptr : &it->second;
}

// For each generated picture, draws it, encodes it in memory, stores the bytes and builds a
// SkinImage over them.
void LoadGeneratedSkin() {
  for (const QString& name : skinart::PictureNames()) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Encoded as BMP whatever the name's extension, so the .png names also hold BMP bytes.
    skinart::DrawPicture(name).save(&buffer, "BMP");
    const CString key = FromQString(name);
    g_files[key.Str()].assign(bytes.begin(), bytes.end());
    // data() is read after assign, so the SkinImage points at the buffer the vector now keeps.
    g_images[key.Str()] = SkinImage{g_files[key.Str()].data(), DWORD(g_files[key.Str()].size())};
  }
  // Installed only after both maps are complete, so any lookup made after this finds every
  // picture.
  SetSkinImageLookup(&GalleryLookup);
}

// Shows the widget, runs pending events, grabs it to dir/name as PNG and prints "saved" or
// "FAILED" with the path; the result feeds the tool's exit code.
bool Save(QWidget* w, const QDir& dir, const char* name) {
  w->show();
  QApplication::processEvents();
  const QString path = dir.filePath(QString::fromLatin1(name));
  const bool ok = w->grab().save(path, "PNG");
  std::printf("%s %s\n", ok ? "saved" : "FAILED", qPrintable(path));
  return ok;
}

// The ids are the ones DoDataExchange binds: 1001 the label, 1 to 4 the buttons, 10 to 13 the
// check and radio buttons, 14 the link, 20 and 21 the tabs; WS_GROUP on 10, 12 and 14 starts a new
// group, so the two radio buttons form one group.
const DlgItemTemplate kControls[] = {
    {1001, DlgItemKind::Static, 20, 48, 300, 20, WS_CHILD | WS_VISIBLE,
     u"Skinned controls on a skinned dialog"},
    {1, DlgItemKind::Button, 20, 80, 110, 30, WS_CHILD | WS_VISIBLE, u"Normal"},
    {2, DlgItemKind::Button, 140, 80, 110, 30, WS_CHILD | WS_VISIBLE, u"Held down"},
    {3, DlgItemKind::Button, 260, 80, 110, 30, WS_CHILD | WS_VISIBLE | WS_DISABLED, u"Disabled"},
    {4, DlgItemKind::Button, 380, 80, 130, 30, WS_CHILD | WS_VISIBLE, u"With icon"},
    {10, DlgItemKind::Button, 20, 130, 160, 20, WS_CHILD | WS_VISIBLE | WS_GROUP | BS_AUTOCHECKBOX,
     u"Check box (on)"},
    {11, DlgItemKind::Button, 20, 155, 160, 20, WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX, u"Check box (off)"},
    {12, DlgItemKind::Button, 200, 130, 160, 20, WS_CHILD | WS_VISIBLE | WS_GROUP | BS_AUTORADIOBUTTON,
     u"Radio one"},
    {13, DlgItemKind::Button, 200, 155, 160, 20, WS_CHILD | WS_VISIBLE | BS_AUTORADIOBUTTON,
     u"Radio two (on)"},
    {14, DlgItemKind::Button, 380, 130, 130, 20, WS_CHILD | WS_VISIBLE | WS_GROUP, u"A text link"},
    {20, DlgItemKind::Button, 20, 200, 120, 30, WS_CHILD | WS_VISIBLE, u"Tab"},
    {21, DlgItemKind::Button, 140, 200, 120, 30, WS_CHILD | WS_VISIBLE, u"Selected tab"},
};
// The item count comes from std::size, so it follows the array when rows are added.
const DlgTemplate kControlsDlg = {
    9100,
    WS_POPUP | WS_VISIBLE | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX,
    540,
    260,
    u"Vantomir gallery",
    kControls,
    std::size(kControls)};

// Dialog of the basic skinned controls; DoDataExchange binds template ids to members, and
// OnInitDialog then sets each control's shown state.
class CGalleryDlg : public CSkinDialogEx {
 public:
  CGalleryDlg() : CSkinDialogEx(&kControlsDlg, nullptr) {}
  void DoDataExchange() override {
    DDX_Control(1001, m_label);
    // Ids 1 to 4 fill m_buttons[0] to m_buttons[3]; check boxes and radio buttons (10 to 13) share
    // the CSkinCRButton type.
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
    // Index 1 is the "Held down" button and index 3 the "With icon" button of the template.
    m_buttons[1].m_bHeldDown = true;
    LoadResIcon(IDI_APP, m_buttons[3].m_hIcon);
    // m_checks[0] is "Check box (on)" and m_checks[3] is id 13, "Radio two (on)", matching their
    // labels.
    m_checks[0].SetCheck(1);
    m_checks[3].SetCheck(1);
    // Both tabs take the same normal, over and down pictures; only the second is marked selected.
    for (int i = 0; i < 2; ++i)
      m_tabs[i].SetSkinBitmaps(FindSkinImage(u"Btn/TabBtnNormal.bmp"), FindSkinImage(u"Btn/TabBtnOver.bmp"),
                               FindSkinImage(u"Btn/TabBtnDown.bmp"));
    m_tabs[0].m_bCentered = m_tabs[1].m_bCentered = true;
    m_tabs[1].m_bSelected = true;
    // Puts the tabs at the template's positions, (20, 200) and (140, 200).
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

// Template of the list dialog; the tabs at x 20 and 125 are repositioned in OnInitDialog.
const DlgItemTemplate kListItems[] = {
    {30, DlgItemKind::Button, 20, 46, 120, 30, WS_CHILD | WS_VISIBLE, u"Folder"},
    {31, DlgItemKind::Button, 125, 46, 120, 30, WS_CHILD | WS_VISIBLE, u"Search"},
    {1028, DlgItemKind::Edit, 20, 76, 500, 24, WS_CHILD | WS_VISIBLE, u"/media/recovered/\u7167\u7247"},
    {1030, DlgItemKind::GroupBox, 20, 112, 240, 80, WS_CHILD | WS_VISIBLE | BS_GROUPBOX,
     u"When a file exists"},
    {1022, DlgItemKind::Button, 36, 136, 200, 20, WS_CHILD | WS_VISIBLE | WS_GROUP | BS_AUTORADIOBUTTON,
     u"Ask me"},
    {1023, DlgItemKind::Button, 36, 160, 200, 20, WS_CHILD | WS_VISIBLE | BS_AUTORADIOBUTTON, u"Overwrite"},
    {1031, DlgItemKind::GroupBox, 280, 112, 240, 80, WS_CHILD | WS_VISIBLE | BS_GROUPBOX | BS_CENTER,
     u"Centred label"},
    {1032, DlgItemKind::Static, 296, 140, 210, 40, WS_CHILD | WS_VISIBLE, u"Group box with a centred label"},
    {1041, DlgItemKind::List, 20, 206, 500, 180, WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_SHOWSELALWAYS, u""},
};
const DlgTemplate kListDlg = {9101,
                              WS_POPUP | WS_VISIBLE | WS_SYSMENU,
                              540,
                              400,
                              u"Lists and edits",
                              kListItems,
                              std::size(kListItems)};

// Second gallery dialog: tabs, an edit, two group boxes, radio buttons, a note and a checked
// report list with sample rows.
class CGalleryListDlg : public CSkinDialogEx {
 public:
  CGalleryListDlg() : CSkinDialogEx(&kListDlg, nullptr) {}
  void DoDataExchange() override {
    DDX_Control(30, m_tabs[0]);
    DDX_Control(31, m_tabs[1]);
    DDX_Control(1028, m_edit);
    DDX_Control(1030, m_groups[0]);
    DDX_Control(1031, m_groups[1]);
    DDX_Control(1022, m_radios[0]);
    DDX_Control(1023, m_radios[1]);
    DDX_Control(1032, m_note);
    DDX_Control(1041, m_list);
  }
  BOOL OnInitDialog() override {
    CSkinDialogEx::OnInitDialog();
    for (int i = 0; i < 2; ++i) {
      m_tabs[i].SetSkinBitmaps(FindSkinImage(u"Btn/TabBtnNormal.bmp"), FindSkinImage(u"Btn/TabBtnOver.bmp"),
                               FindSkinImage(u"Btn/TabBtnDown.bmp"));
      m_tabs[i].m_bCentered = true;
    }
    m_tabs[0].m_bSelected = true;
    // Worked positions: 20 + 16 - 12 = 24 and 20 + 121 - 12 = 129; at 120 wide the tabs overlap by
    // 144 - 129 = 15 pixels.
    m_tabs[0].move(20 + 16 - 12, 46);
    m_tabs[1].move(20 + 121 - 12, 46);
    m_edit.m_nTabJoin = 1;
    m_radios[0].SetCheck(1);
    m_note.m_crText = 0x303030;
    m_note.SetText(m_note.GetWindowText());

    m_list.m_bCheckColumn = true;
    m_list.m_bmpCheck[0].LoadBitmap(IDB_CHECK_OFF);
    m_list.m_bmpCheck[1].LoadBitmap(IDB_CHECK_ON);
    m_list.m_bmpCheck[3].LoadBitmap(IDB_CHECK_OFF);
    m_list.m_bmpCheck[4].LoadBitmap(IDB_CHECK_ON);
    // The icon is added to the small image list after InitControl; every row inserted below uses
    // image index 0, this icon.
    m_list.InitControl(TRUE);
    QImage icon;
    LoadResIcon(IDI_FILE_NOEXT, icon);
    m_list.m_ImageListSmall.Add(icon);
    m_list.InsertColumn(0, u"Name", LVCFMT_LEFT, 220);
    m_list.InsertColumn(1, u"Size", LVCFMT_LEFT, 90);
    m_list.InsertColumn(2, u"Modified", LVCFMT_LEFT, 170);
    // Name, size and modified text per row; the last name is long enough to be cut in its 220-wide
    // column.
    const char16_t* rows[][3] = {
        {u"IMG_0001.JPG", u"2.4 MB", u"2023-05-01 10:22"},
        {u"IMG_0002.JPG", u"2.1 MB", u"2023-05-01 10:23"},
        {u"holiday.mp4", u"148 MB", u"2023-05-02 18:40"},
        {u"report.docx", u"56 KB", u"2023-04-28 09:05"},
        {u"a name long enough to end in an ellipsis in its column.txt", u"1 KB", u"2023-04-01 12:00"},
    };
    for (int i = 0; i < int(std::size(rows)); ++i) {
      m_list.InsertItem(i, rows[i][0], 0);
      m_list.SetItemText(i, 1, rows[i][1]);
      m_list.SetItemText(i, 2, rows[i][2]);
    }
    // Rows 0 and 3 are checked and row 2 selected; sort column 0 marks the Name header.
    m_list.SetCheck(0);
    m_list.SetCheck(3);
    m_list.SetItemState(2, LVIS_SELECTED, LVIS_SELECTED);
    m_list.GetSkinHeader().m_nSortColumn = 0;
    return TRUE;
  }
  CTabButton m_tabs[2];
  CSkinEdit m_edit;
  CSxGroupBox m_groups[2];
  CSkinCRButton m_radios[2];
  CTransparentStatic m_note;
  CSkinListCtrl m_list;
};

// Copies v's bytes to a raw byte offset inside the record, bypassing its field names; offset +
// sizeof(T) must stay within sizeof(ProgressRecord).
template <typename T>
void Put(ProgressRecord& r, size_t offset, T v) {
  std::memcpy(reinterpret_cast<BYTE*>(&r) + offset, &v, sizeof v);
}

// The About and support dialogs and the main window's menus, as brand group A shows them.
bool SaveMenusAndAbout(const QDir& dir) {
  // The brand, the language lines (key:text) and the soft table's Default- values are set before
  // any dialog is created; SoftCfgLoaded is raised only after all values are in.
  SetCfgValue(BaseCfgTable, u"Brand", u"Kestrin");
  for (const char16_t* line :
       {u"About:About", u"Website:Website", u"SoftName:Program", u"SoftVer:Version",
        u"Copyright:Rights holder", u"ServerMail:Support mail", u"Close:Close", u"ServiceQQ:Support"})
    AddLangLine(line);
  const std::pair<const char16_t*, const char16_t*> values[] = {
      {u"Default-LocalName", u"Vantomir Data Recovery"}, {u"Default-Company", u"Vantomir"},
      {u"Default-Web", u"https://vantomir.example/"},    {u"Default-ServerMail", u"help@vantomir.example"},
      {u"Default-SupporterTelePhone", u"010-0000"},      {u"Default-SupporterQQ", u"10000"}};
  for (const auto& [key, value] : values) SetCfgValue(SoftCfgTable, key, value);
  SoftCfgLoaded = TRUE;
  bool ok = true;
  CAboutDlg about;
  about.Create();
  ok &= Save(&about, dir, "about.png");
  CSupporterDlg support(nullptr);
  support.Create();
  ok &= Save(&support, dir, "support.png");
  // The bottom bar and the menu button on a banner-blue strip.
  SetCfgValue(SoftCfgTable, u"Default-ShowServeQQ", u"1");
  QWidget bar;
  bar.resize(420, 36);
  bar.setAutoFillBackground(true);
  bar.setPalette(QPalette(QColor(0x1F, 0x6C, 0xBE)));
  // The six controls go to InitCaptionButtons and InitTopButtons together through MainBarControls.
  CSkinButton website(&bar), consult(&bar), aboutBtn(&bar), menuBtn(&bar);
  CHyperlinkButton notice(&bar);
  CTransparentStatic version(&bar);
  const MainBarControls controls{&website, &consult, &aboutBtn, &menuBtn, &notice, &version};
  InitCaptionButtons(controls);
  InitTopButtons(controls);
  menuBtn.SetWindowText(u"\u83DC\u5355");  // the template text
  // Notice and version are hidden, so only the four buttons show on the strip.
  notice.hide();
  version.hide();
  // Three 86 x 25 buttons, 91 pixels apart (5, 96, 187), then the smaller 56 x 21 menu button at x
  // 300.
  website.setGeometry(5, 5, 86, 25);
  consult.setGeometry(96, 5, 86, 25);
  aboutBtn.setGeometry(187, 5, 86, 25);
  menuBtn.setGeometry(300, 7, 56, 21);
  ok &= Save(&bar, dir, "main_bar_buttons.png");
  CMenu context;
  BuildContextMenu(context);
  ok &= Save(context.GetQMenu(), dir, "context_menu.png");
  // Hidden after the grab, since Save shows the widget it captures.
  context.GetQMenu()->hide();
  return ok;
}

// The start-up splash and the preview window with a text, in the generated skin.
bool SaveSplashAndPreview(const QDir& dir) {
  for (const char16_t* line :
       {u"Preview:Preview", u"BrowseHex:Hex", u"BrowseImg:Picture", u"BrowseText:Text", u"Recover:Recover",
        u"Open:Open", u"Close:Close", u"ClickRightRecoverButton:Recover the file to keep it",
        u"ClickBelowRecoverButton:Preview of the file as found:", u"PreparePreview:Preparing the preview...",
        u"FileBigName:Name", u"FileBigSize:Size", u"CreateBigTime:Created", u"FixBigTime:Modified"})
    AddLangLine(line);
  // Uses the default layout and a callback that does nothing; the splash is saved only when
  // showing succeeded, and deleted whenever it exists.
  bool ok = CSplashWnd::ShowSplashScreen(nullptr, SplashLayout{}, [] {});
  if (ok) ok &= Save(GetSplashWnd(), dir, "splash.png");
  if (GetSplashWnd()) delete GetSplashWnd();
  CPreviewDlg* preview = CreatePreviewWindow(nullptr);
  FileInfo file;
  // The name's length 11 is the length of "minutes.txt".
  file.size = 64;
  file.name = DuplicateFileName(u"minutes.txt", 11);
  preview->ShowFileInfo(file);
  ok &= Save(preview, dir, "preview_waiting.png");
  // The info is freed only after the waiting page has been captured.
  FreeFileInfo(&file);
  const std::string text = "Minutes of the meeting\r\n\r\n1. Budget approved.\r\n2. Next review in May.";
  preview->Page().m_fileInfo = u"FileBigName: minutes.txt\r\nFileBigSize: 64(B)\r\n";
  // The bytes and their UTF-8 decoded text are both passed, with their size from the std::string.
  preview->Page().SetContent(161, 161, reinterpret_cast<const BYTE*>(text.data()), text.size(),
                             CString::FromUtf8(text));
  preview->ShowContentPage();
  ok &= Save(preview, dir, "preview_text.png");
  // The preview is released only after both of its pictures are saved.
  DestroyPreviewWindow();
  return ok;
}

}  // namespace

// Defaults to the offscreen platform unless QT_QPA_PLATFORM is set, so it can run without a
// display; dispatcher, fonts and skin are set up before any dialog is created.
int main(int argc, char** argv) {
  if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  InstallUiDispatcher();
  InitUiFonts();
  LoadGeneratedSkin();
  for (const char16_t* line :
       {u"OK:OK", u"Message:Message", u"ProcessInfo:Progress", u"WaitScanData:Scanning the disk",
        u"ScanRange:Scanned", u"FindFileNum:Files found"})
    AddLangLine(line);
  // Raised only after the shared language lines are added; later functions add more lines.
  LangTableLoaded = TRUE;

  // Output goes to the first argument, else to a folder under the temp directory; mkpath also
  // creates missing parents.
  const QDir dir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::temp().filePath("vantomir-gallery"));
  QDir().mkpath(dir.path());
  bool ok = true;

  CGalleryDlg controls;
  controls.Create();
  ok &= Save(&controls, dir, "controls.png");

  CGalleryListDlg lists;
  lists.Create();
  ok &= Save(&lists, dir, "list_edit_groupbox.png");
  // The list alone, with a hovered row, and disabled.
  QMouseEvent hover(QEvent::MouseMove, QPointF(300, 45), QPointF(300, 45), Qt::NoButton, Qt::NoButton,
                    Qt::NoModifier);
  // Sent directly, so the list's viewport has handled the move before the hover picture is
  // grabbed.
  QApplication::sendEvent(lists.m_list.viewport(), &hover);
  ok &= Save(&lists.m_list, dir, "list_hover.png");
  // Disabled after the hover shot, so that picture shows the enabled list.
  lists.m_list.EnableWindow(FALSE);
  ok &= Save(&lists.m_list, dir, "list_disabled.png");

  // The text holds a backslash and an n as two characters, passed through PrepareMessageText.
  CMessageDlg two(
      PrepareMessageText(u"Recover the 1,024 checked files to the chosen folder?\\nThis may take a while."),
      u"Recover", u"Cancel");
  two.Create();
  ok &= Save(&two, dir, "messagebox_two_buttons.png");
  // Empty strings for both button texts.
  CMessageDlg one(u"The scan has finished.", u"", u"");
  one.Create();
  ok &= Save(&one, dir, "messagebox_one_button.png");

  // The dialog gets a pointer to state, which lives in main until the dialog is ended.
  uint32_t state = 0;
  CProgressDlg progress(&state, nullptr);
  progress.Create();
  // Record of kind 2 with 409600 (4096 * 100) written at byte 8, 151552 (4096 * 37) at byte 16 and
  // 1234 at byte 24.
  ProgressRecord r{};
  r.kind = 2;
  Put<UINT64>(r, 8, 4096 * 100);
  Put<UINT64>(r, 16, 4096 * 37);
  Put<DWORD>(r, 24, 1234);
  PublishProgress(r);
  // The timer handler is called directly, once, after publishing and before the grab.
  progress.OnTimer(1);
  ok &= Save(&progress, dir, "progress.png");

  ok &= SaveMenusAndAbout(dir);
  ok &= SaveSplashAndPreview(dir);

  // Returns 0 only when every Save in main and both helpers succeeded.
  progress.EndDialog(IDOK);
  RemoveUiDispatcher();
  return ok ? 0 : 1;
}

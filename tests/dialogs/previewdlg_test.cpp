// The preview window: the hex dump, the view by kind, and the whole path from ShowFilePreview
// through the worker to the view for a picture, a text, a document and an unknown type
// (screenshots in <build>/screenshots), stale and hidden content dropped.
#include "dialogs/previewdlg.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QPainter>
#include <filesystem>
#include <fstream>
#include <map>

#include "brandconfig.h"
#include "ckctrl/previewtypes.h"
#include "ckctrl/testskin.h"
#include "core/cfgtable.h"
#include "sources/filestore.h"
#include "sources/filetype.h"
#include "ui/uifonts.h"

namespace fs = std::filesystem;

namespace {

std::string Ascii(const CString& s) { return s.ToUtf8(); }

TEST(PreviewHex, Layout) {
  // No bytes give an empty dump.
  EXPECT_TRUE(FormatHexText(nullptr, 0).IsEmpty());
  std::vector<BYTE> bytes(100);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = BYTE(i);
  // Bytes 16–21 sit around the printable range: 0x1F, 0x7F and 0x80 show as '.', while 0x20, 0x7E
  // and 'A' show as themselves.
  bytes[16] = 0x1F, bytes[17] = 0x20, bytes[18] = 0x7E, bytes[19] = 0x7F, bytes[20] = 0x80, bytes[21] = 'A';
  const std::string text = Ascii(FormatHexText(bytes.data(), bytes.size()));
  std::vector<std::string> lines;
  // Splits the dump at CR LF; the last piece has none, which ends the loop.
  for (size_t at = 0;;) {
    const size_t end = text.find("\r\n", at);
    lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 2;
  }
  // 100 bytes at 16 per line make 6 full lines and a line of 4 bytes, so 7 data lines plus the
  // header.
  ASSERT_EQ(lines.size(), 8u);  // header + 7 lines, the last without CR LF
  const std::string header = "Offset  0  1  2  3  4  5  6  7   8  9  A  B  C  D  E  F";
  // The header is padded with spaces to the full line width of 76.
  EXPECT_EQ(lines[0], header + std::string(76 - header.size(), ' '));
  EXPECT_EQ(lines[1].size(), 76u);
  // A six-digit hex offset comes first, then eight bytes, then an extra space before the second
  // group of eight.
  EXPECT_EQ(lines[1].substr(0, 31), "000000 00 01 02 03 04 05 06 07 ");
  EXPECT_EQ(lines[1].substr(31, 24), " 08 09 0A 0B 0C 0D 0E 0F");
  EXPECT_EQ(lines[2].substr(60, 6), ". ~..A");  // 1F, 20, 7E, 7F, 80, 'A'
  EXPECT_EQ(lines[7].substr(0, 6), "000060");
  // The last line starts at offset 0x60 = 96 and holds bytes 96–99. Its hex part is padded to 60
  // columns, then 4 characters follow, making 64.
  EXPECT_EQ(lines[7].size(), 64u);  // hex columns padded, then the 4 remaining characters
  EXPECT_EQ(text.substr(text.size() - 4), std::string("`abc"));
  // 16,385 bytes are capped at 16,384 = 1,024 lines of 16. The separators counted plus one give
  // the header plus 1,024 lines.
  std::vector<BYTE> big(16385, 'x');
  const std::string dump = Ascii(FormatHexText(big.data(), big.size()));
  size_t lineCount = 1;
  for (size_t at = dump.find("\r\n"); at != std::string::npos; at = dump.find("\r\n", at + 2)) ++lineCount;
  EXPECT_EQ(lineCount, 1025u);  // 1,024 data lines: the 16,385th byte is not shown
}

TEST(PreviewHex, ViewByKind) {
  for (DWORD k : {44u, 45u, 46u, 47u, 48u, 76u, 85u, 132u, 162u})
    EXPECT_EQ(ChooseViewForKind(k), PreviewView::Picture);
  for (DWORD k : {36u, 37u, 61u, 80u, 81u, 161u, 165u, 171u})
    EXPECT_EQ(ChooseViewForKind(k), PreviewView::Text);
  for (DWORD k : {151u, 50u, 234u}) EXPECT_EQ(ChooseViewForKind(k), PreviewView::Other);
}

std::vector<BYTE> JpegBytes() {
  // A 480×320 gradient with a white circle, encoded by Qt as JPEG; the width checked later comes
  // from here.
  QImage image(480, 320, QImage::Format_RGB32);
  QPainter p(&image);
  QLinearGradient g(0, 0, 480, 320);
  g.setColorAt(0, QColor(30, 90, 200));
  g.setColorAt(1, QColor(250, 200, 60));
  p.fillRect(image.rect(), g);
  p.setBrush(Qt::white);
  p.drawEllipse(QPoint(240, 160), 90, 90);
  p.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPG");
  return std::vector<BYTE>(bytes.begin(), bytes.end());
}

// A minimal docx made by zip, as the document-text tests make theirs.
std::vector<BYTE> DocxBytes(const fs::path& dir) {
  // Without the zip tool the bytes are empty, and the document case is skipped.
  if (std::system("command -v zip >/dev/null 2>&1") != 0) return {};
  const fs::path src = dir / "docx";
  fs::create_directories(src / "word" / "_rels");
  fs::create_directories(src / "_rels");
  auto write = [](const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; };
  write(src / "[Content_Types].xml", "<Types/>");
  write(src / "_rels/.rels", "<Relationships/>");
  write(src / "word/_rels/document.xml.rels", "<Relationships/>");
  // document.xml holds a single paragraph; a 1,500-character attribute on sectPr makes the part
  // larger.
  write(
      src / "word/document.xml",
      "<?xml version=\"1.0\"?><w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/"
      "main\"><w:body><w:p><w:r><w:t>Quarterly report: sales rose in every region.</w:t></w:r></w:p>"
      "<w:sectPr pad=\"" +
          std::string(1500, 'p') + "\"/></w:body></w:document>");
  // Run inside the source folder so the entry names stay relative; -0 stores the entries without
  // compression and -X leaves out extra file attributes.
  const std::string cmd = "cd '" + src.string() +
                          "' && zip -q -0 -X ../a.docx '[Content_Types].xml' _rels/.rels " +
                          "word/_rels/document.xml.rels word/document.xml";
  if (std::system(cmd.c_str()) != 0) return {};
  std::ifstream in(dir / "a.docx", std::ios::binary);
  return std::vector<BYTE>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class PreviewWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each language key used by the window is set to itself, so the texts checked below are the
    // keys.
    brandcfg::Use(u"Kestrin");
    for (const char16_t* key :
         {u"Preview", u"PreparePreview", u"FileBigName", u"FileBigSize", u"CreateBigTime", u"FixBigTime",
          u"BrowseHex", u"BrowseImg", u"BrowseText", u"Recover", u"Open", u"ClickRightRecoverButton",
          u"ClickBelowRecoverButton", u"MustClickRecoverButton", u"RightClickToPreview"})
      SetCfgValue(LangTable, key, key);
    testskin::InstallDialogSkin();
    InitUiFonts();
    // The folder name carries the process id, so runs in parallel do not share a folder.
    m_dir = fs::temp_directory_path() / ("vantomir-preview-" + std::to_string(::getpid()));
    fs::create_directories(m_dir);
    // The store is emptied, then four files are added. m_files maps each store index to its bytes,
    // and m_order keeps the order picture, text, document, unknown.
    TheFileStore().Reset(nullptr, FALSE);
    m_files[Add(46, u"holiday.jpg")] = JpegBytes();
    // Single-byte Latin-1 text (0xE9 is é); the text view is expected to show it decoded as "crème
    // brûlée".
    const std::string text =
        "Shopping list\r\n- caf\xE9 au lait\r\n- cr\xE8me br\xFBl\xE9"
        "e\r\n";
    m_files[Add(161, u"notes.txt")] = std::vector<BYTE>(text.begin(), text.end());
    m_files[Add(37, u"report.docx")] = DocxBytes(m_dir);
    std::vector<BYTE> unknown(200000);
    // 200,000 patterned bytes with no known type, large enough to need the hex view's cap.
    for (size_t i = 0; i < unknown.size(); ++i) unknown[i] = BYTE(i * 7 + (i >> 8));
    m_files[Add(FILE_TYPE_NONE, u"blob.bin")] = unknown;
    PreviewWorkerOptions o;
    // Serves reads from memory, always from the file's start: at most count bytes are copied, and
    // the number copied is returned.
    o.readFile = [this](DWORD, DWORD index, BYTE* dst, UINT64 count) -> UINT64 {
      const auto& f = m_files[index];
      const UINT64 n = std::min<UINT64>(count, f.size());
      std::copy_n(f.begin(), n, dst);
      return n;
    };
    ASSERT_TRUE(StartPreviewWorker(o));
    m_dlg = CreatePreviewWindow(nullptr);
  }
  void TearDown() override {
    // The worker is stopped before the window is destroyed and the store emptied.
    StopPreviewWorkerThread();
    DestroyPreviewWindow();
    TheFileStore().Reset(nullptr, FALSE);
    SetSkinImageLookup(nullptr);
    ResetSoftCfgForTest();
    fs::remove_all(m_dir);
  }
  DWORD Add(DWORD type, const char16_t* name) {
    FileInfo f;
    f.parent = type;
    // The type number goes into both parent and the typeId byte.
    f.typeId = BYTE(type);
    f.flags = KIND_FILE;
    // The real size is filled in by SetSizes once the bytes are known.
    f.size = 1;  // set below
    f.name = DuplicateFileName(name, FileNameLength(name));
    const DWORD index = TheFileStore().AddFoundFile(f);
    m_order.push_back(index);
    return index;
  }
  void SetSizes() {
    // The store stays locked while every added file's size is set from its bytes.
    auto guard = TheFileStore().Lock();
    for (DWORD index : m_order)
      TheFileStore().GetFile(FOUND_FILES_SOURCE, index)->size = m_files[index].size();
  }
  // Waits up to 10 seconds for the content, then runs events once more before reporting whether
  // content is shown.
  bool Preview(DWORD index) {
    SetSizes();
    if (!ShowFilePreview(FOUND_FILES_SOURCE, index)) return false;
    QElapsedTimer t;
    t.start();
    while (!m_dlg->IsShowingContent() && t.elapsed() < 10000)
      QApplication::processEvents(QEventLoop::AllEvents, 20);
    QApplication::processEvents();
    return m_dlg->IsShowingContent();
  }
  void Shot(const char* name) {
    // Screenshots are saved under the build folder, which is created if needed.
    const fs::path dir = fs::path(VANTOMIR_BINARY_DIR) / "screenshots";
    fs::create_directories(dir);
    QApplication::processEvents();
    m_dlg->GetWidget()->grab().save(QString::fromStdString((dir / name).string()));
  }
  fs::path m_dir;
  std::map<DWORD, std::vector<BYTE>> m_files;
  std::vector<DWORD> m_order;
  CPreviewDlg* m_dlg = nullptr;
};

TEST_F(PreviewWindowTest, PictureTextDocumentAndUnknown) {
  CPreviewChildDlg& page = m_dlg->Page();
  ASSERT_TRUE(Preview(m_order[0]));
  EXPECT_FALSE(page.m_picWnd.isHidden());
  EXPECT_TRUE(page.m_edit.isHidden());
  EXPECT_TRUE(page.m_picWnd.Picture().IsValid());
  EXPECT_EQ(page.m_picWnd.Picture().Width(), 480);
  // The file's information lies under the picture, never over it; the one hint points right,
  // where Recover is.
  EXPECT_TRUE(page.m_picWnd.Caption().IsEmpty());
  // The information's top is at or below the picture's bottom, so the two never overlap.
  EXPECT_GE(page.m_stInfo.geometry().top(), page.m_picWnd.geometry().bottom());
  EXPECT_TRUE(page.m_stInfo.isVisible());
  EXPECT_NE(page.m_stInfo.GetText().Find(u"FileBigName: holiday.jpg"), -1)
      << page.m_stInfo.GetText().ToUtf8();
  for (const char16_t* key : {u"FileBigSize", u"CreateBigTime", u"FixBigTime"})
    EXPECT_NE(page.m_stInfo.GetText().Find(key), -1) << page.m_stInfo.GetText().ToUtf8();
  EXPECT_EQ(page.m_stHint.GetText(), CString(u"ClickRightRecoverButton"));
  // The hint lies left of Recover, matching its "right" key.
  EXPECT_GT(page.m_btnRecover.geometry().left(), page.m_stHint.geometry().right());
  Shot("preview_picture.png");

  ASSERT_TRUE(Preview(m_order[1]));
  EXPECT_TRUE(page.m_picWnd.isHidden());
  EXPECT_NE(page.m_edit.GetText().Str().find(u"cr\u00E8me br\u00FBl\u00E9e"), std::u16string::npos);
  // The text is the file's own, from its first line; the information is under it.
  EXPECT_EQ(page.m_edit.GetText().Left(13), CString(u"Shopping list"));
  EXPECT_NE(page.m_stInfo.GetText().Find(u"notes.txt"), -1);
  EXPECT_GE(page.m_stInfo.geometry().top(), page.m_edit.geometry().bottom());
  // Switching to hex and back must restore the file's own text.
  page.OnBnClickedHex();
  page.OnBnClickedImage();  // back from the hex view: still the file's own text
  EXPECT_EQ(page.m_edit.GetText().Left(13), CString(u"Shopping list"));
  Shot("preview_text.png");

  // Skipped when no docx could be built.
  if (!m_files[m_order[2]].empty()) {
    ASSERT_TRUE(Preview(m_order[2]));
    EXPECT_NE(page.m_edit.GetText().Str().find(u"Quarterly report"), std::u16string::npos);
    Shot("preview_document.png");
  }

  ASSERT_TRUE(Preview(m_order[3]));
  // For an unknown type the edit shows the recover notice, and the file's details appear only in
  // the information line.
  EXPECT_NE(page.m_edit.GetText().Str().find(u"MustClickRecoverButton"), std::u16string::npos);
  EXPECT_EQ(page.m_edit.GetText().Find(u"FileBigName"), -1);
  EXPECT_NE(page.m_stInfo.GetText().Find(u"blob.bin"), -1);
  Shot("preview_unknown.png");
  page.OnBnClickedHex();
  // The hex view starts with its header.
  EXPECT_EQ(page.m_edit.GetText().Left(6), CString(u"Offset"));
  Shot("preview_unknown_hex.png");
}

// Content of an earlier file that arrives after the user moved on is not shown under the new
// file's name; content for a hidden window is dropped (and freed: ASan's leak check).
TEST_F(PreviewWindowTest, StaleAndHiddenContentDropped) {
  SetSizes();
  ASSERT_TRUE(Preview(m_order[1]));
  // Begin plus the picture's details make the picture the current file, so the text's answer
  // queued next is stale.
  m_dlg->Begin(FOUND_FILES_SOURCE, m_order[0]);  // the user moved on; the text's answer is stale
  m_dlg->ShowFileInfo(*TheFileStore().GetFile(FOUND_FILES_SOURCE, m_order[0]));
  FileInfo* text = TheFileStore().GetFile(FOUND_FILES_SOURCE, m_order[1]);
  QueuePreviewRequest(FOUND_FILES_SOURCE, m_order[1], text, PREVIEW_PANE);
  QElapsedTimer t;
  t.start();
  while (PreviewQueueSize() > 0 || t.elapsed() < 300) QApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_FALSE(m_dlg->IsShowingContent());
  m_dlg->ShowWindow(SW_HIDE);
  // Once the window is hidden, even a request for the current file must be dropped.
  QueuePreviewRequest(FOUND_FILES_SOURCE, m_order[0], text, PREVIEW_PANE);
  t.restart();
  while (t.elapsed() < 300) QApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_FALSE(m_dlg->IsShowingContent());
}

}  // namespace

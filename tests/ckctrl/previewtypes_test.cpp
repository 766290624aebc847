// Text decoding, type tables, blob layout, thumbnail sizes and the pane content's decisions.
#include "ckctrl/previewtypes.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <cstring>
#include <string>

#include "ckctrl/previewblob.h"
#include "ckctrl/previewcontent.h"
#include "ckctrl/thumbnail.h"
#include "core/config.h"
#include "core/memory.h"
#include "sources/filetype.h"
#include "sources/storetestutil.h"
#include "support/metafilewriter.h"
#include "ui/hostilepictures.h"
#include "ui/picture.h"

namespace {

CString Decode(const std::string& bytes) {
  return DecodeTextPreview(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size());
}

}  // namespace

TEST(PreviewText, DecodeTable) {
  struct Case {
    std::string bytes;
    std::u16string text;
  } cases[] = {
      {"\xEF\xBB\xBFh\xC3\xA9llo", u"h\u00E9llo"},                     // UTF-8 with its mark
      {std::string("\xFF\xFEh\0i\0\0\0x\0", 10), u"hi"},               // UTF-16LE up to the NUL
      {std::string("\xFE\xFF\0h\0i", 6), u"hi"},                       // UTF-16BE
      {std::string("s\0o\0m\0e\0 \0t\0e\0x\0t\0", 18), u"some text"},  // UTF-16LE without a mark
      {std::string("\0s\0o\0m\0e\0 \0t\0e\0x\0t", 18), u"some text"},  // UTF-16BE without a mark
      {"caf\xC3\xA9", u"caf\u00E9"},                                   // UTF-8 without a mark
      {"caf\xE9 ok", u"caf\u00E9 ok"},                                 // Latin-1 E9 + blank: Windows-1252
      {"\x80 euro", u"\u20AC euro"},                                   // 1252's own 0x80
      {std::string("ab\0cd", 5), u"ab"},                               // stops at NUL
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.bytes), CString(c.text)) << c.bytes;
  // Cut inside a 3-byte sequence: still UTF-8 (as Windows-1252 it would show 0xE2 as a letter).
  const CString cut = Decode("ab\xC3\xA9\xE2\x82");
  EXPECT_EQ(cut.Left(3), CString(u"ab\u00E9"));
}

TEST(PreviewTypes, ExtensionsAndImageFormats) {
  EXPECT_TRUE(IsTextPreviewExt(u"server.LOG"));
  EXPECT_TRUE(IsTextPreviewExt(u"a.json"));
  EXPECT_FALSE(IsTextPreviewExt(u"a.log.gz"));
  EXPECT_FALSE(IsTextPreviewExt(u"dir.txt/file"));
  EXPECT_FALSE(IsTextPreviewExt(u"noext"));
  const std::pair<DWORD, int> formats[] = {
      {FT_BMP, PICTURE_BMP}, {FT_GIF, PICTURE_GIF},  {FT_JPG, PICTURE_JPEG}, {FT_PNG, PICTURE_PNG},
      {FT_ICO, PICTURE_ICO}, {FT_TIF, PICTURE_TIFF}, {FT_WMF, PICTURE_WMF},  {FT_EMF, PICTURE_WMF},
      {FT_CR2, PICTURE_RAW}, {FT_RAF, PICTURE_RAW},  {FT_PSD, PICTURE_PSD},  {FT_TXT, 0}};
  for (auto [type, format] : formats) EXPECT_EQ(FileTypeToCxImageType(type), format) << type;
  EXPECT_TRUE(IsTextPreviewType(FT_DOC));
  EXPECT_TRUE(IsTextPreviewType(FT_CSS));
  EXPECT_FALSE(IsTextPreviewType(FT_JPG));
}

TEST(PreviewBlob, LayoutAndTrim) {
  const BYTE picture[3] = {1, 2, 3};
  PreviewBlob* blob = MakePreviewBlob(FT_JPG, picture, 3, CString(u"abc"));
  const BYTE* raw = reinterpret_cast<const BYTE*>(blob);
  const BYTE head[9] = {46, 3, 0, 0, 0, 8, 0, 0, 0};  // text: 3 characters + NUL
  EXPECT_EQ(std::memcmp(raw, head, 9), 0);
  EXPECT_EQ(std::memcmp(raw + 9, picture, 3), 0);
  EXPECT_EQ(CString(blob->Text()), CString(u"abc"));
  FreePreviewBlob(blob);

  std::u16string lines(20, u'\n');
  blob = MakePreviewBlob(FT_TXT, nullptr, 0, CString(lines + u"abc"));
  EXPECT_EQ(CString(blob->Text()), CString(u"abc"));  // leading line ends dropped
  EXPECT_EQ(DWORD(blob->pictureLength), 0u);
  FreePreviewBlob(blob);
  blob = MakePreviewBlob(FT_TXT, nullptr, 0, CString(u"\r\n\r\n  x"));  // 7 characters: kept
  EXPECT_EQ(CString(blob->Text()), CString(u"\r\n\r\n  x"));
  FreePreviewBlob(blob);
  blob = MakePreviewBlob(FT_TXT, nullptr, 0, CString(std::u16string(20000, u'a')));
  EXPECT_EQ(DWORD(blob->textLength), PREVIEW_TEXT_MAX_BYTES + 2);
  FreePreviewBlob(blob);
}

TEST(Thumbnail, SizeTable) {
  struct Case {
    int w, h, tw, th;
  } cases[] = {{100, 300, 39, 118}, {300, 100, 118, 39}, {100, 100, 100, 100},
               {1, 2000, 1, 118},   {2000, 1, 118, 1},   {118, 118, 118, 118}};
  for (const Case& c : cases) {
    const ThumbSize t = ThumbnailSize(c.w, c.h);
    EXPECT_EQ(t.width, c.tw) << c.w << "x" << c.h;
    EXPECT_EQ(t.height, c.th) << c.w << "x" << c.h;
  }
}

TEST(Thumbnail, PictureBecomesSmallJpegAndGarbageNone) {
  QImage image(400, 200, QImage::Format_RGB32);
  image.fill(qRgb(200, 30, 30));
  CPicture source;
  source.SetImage(image);
  std::vector<BYTE> png;
  {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    png.assign(bytes.begin(), bytes.end());
  }
  PreviewRequest r;
  r.typeId = 44;
  PreviewBlob* blob = MakeThumbnail(r, png.data(), png.size());
  ASSERT_TRUE(blob);
  EXPECT_EQ(blob->kind, 46);
  CPicture thumb;
  ASSERT_TRUE(thumb.Decode(blob->Picture(), blob->pictureLength, PICTURE_JPEG));
  EXPECT_EQ(thumb.Width(), 118);
  EXPECT_EQ(thumb.Height(), 59);
  FreePreviewBlob(blob);
  std::vector<BYTE> garbage(500, 0x42);
  EXPECT_EQ(MakeThumbnail(r, garbage.data(), garbage.size()), nullptr);  // no signature
  r.typeId = 76;
  const BYTE wmf[16] = {0xD7, 0xCD, 0xC6, 0x9A};
  EXPECT_EQ(MakeThumbnail(r, wmf, sizeof wmf), nullptr);  // a metafile's key without its header
  // Metafiles drawn whole: the thumbnail keeps the scene's 2:1 shape.
  metafiletest::WmfWriter wmfScene;
  wmfScene.Scene();
  metafiletest::EmfWriter emfScene;
  emfScene.Scene();
  const struct {
    DWORD typeId;
    std::vector<uint8_t> bytes;
  } metafiles[] = {{76, wmfScene.File(true, 0, 0, 2880, 1440, 1440)}, {132, emfScene.File(0, 0, 5080, 2540)}};
  for (const auto& m : metafiles) {
    r.typeId = m.typeId;
    PreviewBlob* picture = MakeThumbnail(r, m.bytes.data(), m.bytes.size());
    ASSERT_TRUE(picture) << m.typeId;
    ASSERT_TRUE(thumb.Decode(picture->Picture(), picture->pictureLength, PICTURE_JPEG));
    EXPECT_EQ(thumb.Width(), 118);
    EXPECT_EQ(thumb.Height(), 59);
    FreePreviewBlob(picture);
  }
}

// A picture file whose header claims a big picture over a few bytes costs its thumbnail little,
// neither in our readers nor in the Qt readers tried after them (a child process measures).
TEST(Thumbnail, HostileHeadersStaySmall) {
  using namespace hostilepictures;
  const struct {
    DWORD typeId;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {47, Psd(kBig, kBig, true, 0, 100)},
      {85, TiffHugeStrips(1, kBig, 0)},  // sniffed, then every reader
      {44, TiffHugeStrips(5, kBig, 0)},  // not a PNG: the Qt readers' turn
      {48, Bmp(kBig, kBig)},
  };
  for (const auto& c : cases) {
    PreviewRequest r;
    r.typeId = c.typeId;
    // Refused before any scaling: Qt's scaling threads would not exist in the child.
    const long grown =
        PeakGrowthKiB([&] { FreePreviewBlob(MakeThumbnail(r, c.bytes.data(), c.bytes.size())); });
    ASSERT_GE(grown, 0) << c.typeId;
    EXPECT_LT(grown, kPeakBoundKiB) << c.typeId;
    EXPECT_EQ(MakeThumbnail(r, c.bytes.data(), c.bytes.size()), nullptr) << c.typeId;
  }
}

TEST(PaneContent, DecisionTable) {
  storetest::LoadConfig();
  std::vector<BYTE> bytes(200000, 'a');
  struct Case {
    DWORD type;
    UINT64 size;
    bool readOk;
    BYTE kind;
    DWORD typeAfter;
    bool hasText;
  } cases[] = {
      {46, 1000, false, 161, 46, true},                 // read failed: the failure text
      {44, 1000, true, 44, 44, false},                  // a picture: its own bytes
      {165, 1000, true, 161, 165, true},                // a text type
      {FILE_TYPE_NONE, 131071, true, 161, 151, true},   // small unknown: as text
      {FILE_TYPE_NONE, 131072, true, 151, 151, false},  // larger: bytes only
      {46, 40ull << 20, true, 151, 151, false},         // above 24 MiB: the first 1 MiB raw
  };
  for (const Case& c : cases) {
    PreviewRequest r;
    r.kind = PREVIEW_PANE;
    r.typeId = c.type;
    r.size = c.size;
    ASSERT_TRUE(PreparePreviewRequest(r));
    EXPECT_EQ(r.typeId, c.typeAfter);
    if (c.size > PREVIEW_MAX_FILE) {
      EXPECT_EQ(r.size, PREVIEW_HEAD_BYTES);
      continue;  // the bytes would be 1 MiB: the size rule is what matters
    }
    PreviewBlob* blob = BuildPaneContent(r, c.readOk, bytes.data());
    EXPECT_EQ(blob->kind, c.kind) << c.type << "/" << c.size;
    EXPECT_EQ(DWORD(blob->pictureLength), DWORD(r.size));
    // The failure text is a language text; the test configuration may not carry it.
    const bool text = c.readOk ? c.hasText : GetLangText(u"ReadDataFailed").GetLength() > 0;
    EXPECT_EQ(blob->textLength > 0, text) << c.type << "/" << c.size;
    FreePreviewBlob(blob);
  }
  PreviewRequest empty;
  EXPECT_FALSE(PreparePreviewRequest(empty));
}

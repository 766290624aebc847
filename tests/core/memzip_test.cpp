/*
 * Tests reading one named member out of a zip image held in memory: through the one-shot
 * UnzipMemberFromMem, through a MemZipArchive opened once and read many times, and through the
 * memory-backed file callbacks that FillMemZipFileFunc fills in. Archives come from MakeZip.
 * Damaged images are made by patching size fields with PutU32, at offsets found by searching for
 * the ZIP header signatures. The Unzip helper turns each one-shot read into a copied string and
 * frees the block, so checks compare plain text. MemZipArchive answers are checked against fresh
 * one-shot reads of the same name.
 */
#include "core/memzip.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cfgfixture.h"
#include "core/memory.h"

namespace {

using cfgtest::MakeZip;

// Outcome of one one-shot read; bytes holds a copy of the member only when ok is TRUE, and stays
// empty on a miss.
struct Unzipped {
  BOOL ok = FALSE;
  std::string bytes;
  BYTE* data = nullptr;
};

// Frees the returned block as soon as it is copied, so no caller owns memory. A miss and an empty
// member both leave bytes empty, which is why AnswersAsOneReadPerOpening can compare bytes
// directly with a MemZipArchive result.
Unzipped Unzip(const std::string& archive, const char16_t* name) {
  Unzipped out;
  DWORD size = 0;
  out.ok = UnzipMemberFromMem(name, &out.data, &size, reinterpret_cast<const BYTE*>(archive.data()),
                              DWORD(archive.size()));
  if (out.ok) {
    out.bytes.assign(reinterpret_cast<char*>(out.data), size);
    MemFree(out.data);
  }
  return out;
}

// Writes v in little-endian order, the byte order of ZIP header fields, into the four bytes from
// at onward; for example 210 becomes D2 00 00 00. The image must already hold at + 4 bytes.
void PutU32(std::string& image, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) image[at + i] = char((v >> (8 * i)) & 0xFF);
}

// Offsets of the first local header and the first central directory entry.
size_t LocalHeader(const std::string& image) { return image.find(std::string("PK\x03\x04", 4)); }
size_t CentralEntry(const std::string& image) { return image.find(std::string("PK\x01\x02", 4)); }

// Names are matched with ASCII case ignored, but a name that is only the folder prefix of a
// member, such as "Lang", is no match.
TEST(UnzipMemberFromMem, FindsMemberWhateverTheAsciiCase) {
  const std::string zip = MakeZip({{"Kestrin/VerCfg.txt", "config"}, {"Lang/EN.txt", "texts"}});
  for (const char16_t* name : {u"Kestrin/VerCfg.txt", u"kestrin/vercfg.TXT", u"LANG/en.txt"}) {
    Unzipped got = Unzip(zip, name);
    EXPECT_TRUE(got.ok) << CString(name).ToUtf8();
  }
  EXPECT_EQ(Unzip(zip, u"LANG/en.txt").bytes, "texts");
  EXPECT_FALSE(Unzip(zip, u"Lang/CN.txt").ok);
  EXPECT_FALSE(Unzip(zip, u"Lang").ok);
}

TEST(UnzipMemberFromMem, RefusesEmptyAndOversizedMembers) {
  std::string zip = MakeZip({{"empty.txt", ""}, {"big.bin", "0123456789"}});
  BYTE* data = nullptr;
  // size starts at 5, so the test can see the refusal reset it to 0 and leave data null.
  DWORD size = 5;
  EXPECT_FALSE(UnzipMemberFromMem(u"empty.txt", &data, &size, reinterpret_cast<const BYTE*>(zip.data()),
                                  DWORD(zip.size())));
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(size, 0u);

  // The directory claims 1 GiB + 1 byte: refused before anything is allocated.
  const size_t central = zip.find(std::string("PK\x01\x02", 4), CentralEntry(zip) + 4);
  ASSERT_NE(central, std::string::npos);
  PutU32(zip, central + 24, 0x40000001u);
  EXPECT_FALSE(Unzip(zip, u"big.bin").ok);
}

TEST(UnzipMemberFromMem, BadArchiveImageFailsAtOpen) {
  // data points at a local marker rather than null, so the test can tell "left alone" from "reset
  // to null".
  BYTE marker = 0;
  BYTE* data = &marker;
  DWORD size = 0;
  const std::string zip = MakeZip({{"a", "b"}});
  EXPECT_FALSE(UnzipMemberFromMem(u"a", &data, &size, reinterpret_cast<const BYTE*>(zip.data()), 0));
  EXPECT_FALSE(UnzipMemberFromMem(u"a", &data, &size, nullptr, 100));
  EXPECT_EQ(data, &marker);  // untouched when the archive cannot be opened
  // Not a zip at all, and a zip cut short: no central directory to be found.
  EXPECT_FALSE(Unzip("this is not an archive at all, only text", u"a").ok);
  EXPECT_FALSE(Unzip(zip.substr(0, zip.size() - 10), u"a").ok);
}

TEST(UnzipMemberFromMem, DamagedMemberDataIsRefused) {
  const std::string content(200, 'q');
  // The raw-bytes assertion below shows the member lies uncompressed in the image, so single bytes
  // can be changed in place.
  const std::string stored = MakeZip({{"m.bin", content}}, 0);
  ASSERT_EQ(Unzip(stored, u"m.bin").bytes, content);
  const size_t local = LocalHeader(stored);
  const size_t dataAt = local + 30 + 5;  // fixed header, the 5-byte name, no extra field
  ASSERT_EQ(stored.substr(dataAt, 200), content);

  // One changed byte: every byte arrives, but the CRC does not match.
  std::string flipped = stored;
  // One 'q' becomes 'Q' at member offset 100. Sizes are unchanged, so only the CRC check can catch
  // it.
  flipped[dataAt + 100] = 'Q';
  EXPECT_FALSE(Unzip(flipped, u"m.bin").ok);

  // Both headers claim more than the stored data holds: the read comes up short.
  std::string longer = stored;
  // Offset 22 of the local header and offset 24 of the central entry both hold the uncompressed
  // size. Both are set to 210, ten more than the 200 bytes stored, so the headers agree with each
  // other and the failure can only come from the short read.
  PutU32(longer, local + 22, 210);
  PutU32(longer, CentralEntry(longer) + 24, 210);
  EXPECT_FALSE(Unzip(longer, u"m.bin").ok);
}

// Two reads of the same member must return separate blocks, each of which the caller frees.
TEST(UnzipMemberFromMem, EachReadGivesItsOwnBlock) {
  const std::string zip = MakeZip({{"x.txt", "payload"}});
  BYTE* first = nullptr;
  BYTE* second = nullptr;
  DWORD size1 = 0, size2 = 0;
  const BYTE* base = reinterpret_cast<const BYTE*>(zip.data());
  ASSERT_TRUE(UnzipMemberFromMem(u"x.txt", &first, &size1, base, DWORD(zip.size())));
  ASSERT_TRUE(UnzipMemberFromMem(u"x.txt", &second, &size2, base, DWORD(zip.size())));
  EXPECT_NE(first, second);
  // After this write, the second block must still read "payload", which shows the two reads share
  // no memory.
  first[0] = 'P';
  EXPECT_EQ(std::string(reinterpret_cast<char*>(second), size2), "payload");
  MemFree(first);
  MemFree(second);
}

TEST(UnzipMemberFromMem, RepeatedMissesKeepNothingOpen) {
  // Run under LeakSanitizer: every miss must close its archive handle.
  const std::string zip = MakeZip({{"present", "1"}});
  // 2000 misses make a handle leaked on each miss show up as many leaks rather than one.
  for (int i = 0; i < 2000; ++i) ASSERT_FALSE(Unzip(zip, u"absent").ok);
}

// The callbacks treat a MemZipFile as the stream. Opening resets position to 0 although it was set
// to 3.
TEST(MemZipFileFunc, ReadSeekTellStayInsideTheImage) {
  const BYTE bytes[] = {10, 11, 12, 13, 14};
  MemZipFile file;
  file.size = sizeof bytes;
  file.base = bytes;
  file.position = 3;
  zlib_filefunc_def f;
  FillMemZipFileFunc(&f);
  // The "file name" handed to zopen_file is the MemZipFile's address cast to char*, and the stream
  // returned is that same object.
  voidpf stream = f.zopen_file(nullptr, reinterpret_cast<const char*>(&file), 0);
  ASSERT_EQ(stream, &file);
  EXPECT_EQ(file.position, 0u);

  BYTE buf[8] = {};
  EXPECT_EQ(f.zseek_file(nullptr, stream, 0, ZLIB_FILEFUNC_SEEK_END), 0);
  EXPECT_EQ(f.ztell_file(nullptr, stream), 5);
  EXPECT_EQ(f.zseek_file(nullptr, stream, 3, ZLIB_FILEFUNC_SEEK_SET), 0);
  // From position 3 of a 5-byte image, only 2 of the 8 requested bytes remain, so the read returns
  // 2 and buf[0] is the byte at index 3, which is 13.
  EXPECT_EQ(f.zread_file(nullptr, stream, buf, sizeof buf), 2u);  // cut at the end
  EXPECT_EQ(buf[0], 13);
  // uLong(-4) wraps to a huge unsigned value that the callback must take as -4. The read above
  // left the position at 5, so the seek lands at 1.
  EXPECT_EQ(f.zseek_file(nullptr, stream, uLong(-4), ZLIB_FILEFUNC_SEEK_CUR), 0);  // back to 1
  EXPECT_EQ(f.ztell_file(nullptr, stream), 1);
  EXPECT_EQ(f.zseek_file(nullptr, stream, 1000, ZLIB_FILEFUNC_SEEK_SET), 0);  // past the end: allowed
  EXPECT_EQ(f.zread_file(nullptr, stream, buf, 1), 0u);
  // 7 is none of the seek origins, so the seek fails; with a null stream every callback fails.
  EXPECT_EQ(f.zseek_file(nullptr, stream, 0, 7), -1);
  EXPECT_EQ(f.zseek_file(nullptr, nullptr, 0, ZLIB_FILEFUNC_SEEK_SET), -1);
  EXPECT_EQ(f.ztell_file(nullptr, nullptr), -1);
  EXPECT_EQ(f.zread_file(nullptr, nullptr, buf, 1), 0u);

  // A default MemZipFile is refused at open with a null stream.
  MemZipFile empty;
  EXPECT_EQ(f.zopen_file(nullptr, reinterpret_cast<const char*>(&empty), 0), nullptr);
}

// One opening for many reads answers every name as a fresh opening would, in any order and
// again and again.
TEST(MemZipArchive, AnswersAsOneReadPerOpening) {
  // The fourth member repeats the first name apart from letter case. empty.txt has zero bytes, so
  // reading it must fail just as the one-shot read refuses it.
  const std::string zip = MakeZip({{"Skin/Dlg/Main.bmp", "main"},
                                   {"empty.txt", ""},
                                   {"Skin/Dev/USB.png", "usb"},
                                   {"skin/dlg/MAIN.bmp", "second of the same name"},
                                   {"Lang/EN.txt", "texts"}});
  MemZipArchive archive(reinterpret_cast<const BYTE*>(zip.data()), DWORD(zip.size()));
  ASSERT_TRUE(archive.IsOpen());
  const char16_t* names[] = {u"Skin/Dev/USB.png", u"SKIN/DLG/main.BMP", u"Lang/EN.txt", u"Lang",
                             u"empty.txt",        u"Skin/Dlg/Main.bmp", u"missing",     u"lang/en.txt"};
  // Two rounds in a mixed order show that an earlier read, hit or miss, leaves no state that
  // changes a later answer.
  for (int round = 0; round < 2; ++round) {
    for (const char16_t* name : names) {
      const Unzipped want = Unzip(zip, name);
      BYTE* data = nullptr;
      DWORD size = 0;
      const BOOL ok = archive.Read(name, &data, &size);
      EXPECT_EQ(ok, want.ok) << CString(name).ToUtf8();
      EXPECT_EQ(ok ? std::string(reinterpret_cast<char*>(data), size) : std::string(), want.bytes);
      if (ok) MemFree(data);
    }
  }
  BYTE* data = nullptr;
  DWORD size = 0;
  ASSERT_TRUE(archive.Read(u"skin/dlg/main.bmp", &data, &size));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), "main");  // the first of equal names
  MemFree(data);
  // A 300-unit name matches no member and is refused.
  EXPECT_FALSE(archive.Read(CString(std::u16string(300, u'a').c_str()), &data, &size));

  const std::string text = "this is not an archive at all, only text";
  // A text image fails when the archive is opened; Read on it then just returns FALSE.
  MemZipArchive broken(reinterpret_cast<const BYTE*>(text.data()), DWORD(text.size()));
  EXPECT_FALSE(broken.IsOpen());
  EXPECT_FALSE(broken.Read(u"Lang/EN.txt", &data, &size));
}

}  // namespace

// A small writer of compound files (Compound File Binary, version 3, 512-byte sectors) for the
// tests: named streams, the small ones in the mini stream, a DIFAT when the FAT outgrows the
// header. Layout: FAT sectors, DIFAT sectors, directory, mini-FAT, mini stream, large streams,
// each contiguous; the file ends with its last used sector. Also the streams of a Word document
// and an Excel workbook and a summary-information property set.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "parsefilesystem/fsdefs.h"
#include "platform/wintypes.h"

namespace cfbtest {

struct CfbStream {
  std::u16string name;
  std::vector<BYTE> data;
};

struct CfbLayout {
  DWORD fatSectors = 0, difatSectors = 0, dirFirst = 0, miniFatFirst = 0, miniStreamFirst = 0;
  std::vector<DWORD> streamFirst;  // per stream: its first sector (large) or mini sector (small)
};

inline DWORD SectorsFor(size_t bytes, size_t unit) { return DWORD((bytes + unit - 1) / unit); }

class CfbBuilder {
 public:
  std::vector<CfbStream> streams;
  CfbLayout layout;  // filled by Build

  CfbBuilder& Add(std::u16string name, std::vector<BYTE> data) {
    streams.push_back({std::move(name), std::move(data)});
    return *this;
  }

  std::vector<BYTE> Build() {
    constexpr DWORD kEnd = 0xFFFFFFFE, kFree = 0xFFFFFFFF;
    // Mini stream: the small streams, each padded to 64 bytes.
    std::vector<BYTE> mini;
    std::vector<DWORD> miniFat;
    layout.streamFirst.assign(streams.size(), kEnd);
    DWORD largeSectors = 0;
    for (size_t i = 0; i < streams.size(); ++i) {
      const auto& s = streams[i];
      if (s.data.empty()) continue;
      if (s.data.size() >= 4096) {
        largeSectors += SectorsFor(s.data.size(), 512);
        continue;
      }
      const DWORD first = DWORD(mini.size() / 64), n = SectorsFor(s.data.size(), 64);
      layout.streamFirst[i] = first;
      for (DWORD k = 0; k < n; ++k) miniFat.push_back(k + 1 < n ? first + k + 1 : kEnd);
      mini.insert(mini.end(), s.data.begin(), s.data.end());
      mini.resize(size_t(first + n) * 64, 0);
    }
    const DWORD dirSectors = SectorsFor((streams.size() + 1) * 128, 512);
    const DWORD miniFatSectors = SectorsFor(miniFat.size() * 4, 512);
    const DWORD miniSectors = SectorsFor(mini.size(), 512);
    const DWORD data = dirSectors + miniFatSectors + miniSectors + largeSectors;
    DWORD fat = 1, difat = 0;
    for (;;) {
      const DWORD total = fat + difat + data;
      const DWORD needFat = SectorsFor(total, 128);
      const DWORD needDifat = needFat > 109 ? SectorsFor(needFat - 109, 127) : 0;
      if (needFat == fat && needDifat == difat) break;
      fat = needFat;
      difat = needDifat;
    }
    const DWORD total = fat + difat + data;
    layout.fatSectors = fat;
    layout.difatSectors = difat;
    layout.dirFirst = fat + difat;
    layout.miniFatFirst = layout.dirFirst + dirSectors;
    layout.miniStreamFirst = layout.miniFatFirst + miniFatSectors;

    std::vector<BYTE> f(512 + size_t(total) * 512, 0);
    auto sector = [&](DWORD n) { return f.data() + 512 + size_t(n) * 512; };
    std::vector<DWORD> table(size_t(fat) * 128, kFree);
    auto chain = [&](DWORD first, DWORD n) {
      for (DWORD k = 0; k < n; ++k) table[first + k] = k + 1 < n ? first + k + 1 : kEnd;
    };
    for (DWORD k = 0; k < fat; ++k) table[k] = 0xFFFFFFFD;
    for (DWORD k = 0; k < difat; ++k) table[fat + k] = 0xFFFFFFFC;
    chain(layout.dirFirst, dirSectors);
    chain(layout.miniFatFirst, miniFatSectors);
    chain(layout.miniStreamFirst, miniSectors);
    DWORD next = layout.miniStreamFirst + miniSectors;
    for (size_t i = 0; i < streams.size(); ++i) {
      const auto& s = streams[i];
      if (s.data.size() < 4096) continue;
      const DWORD n = SectorsFor(s.data.size(), 512);
      layout.streamFirst[i] = next;
      chain(next, n);
      std::memcpy(sector(next), s.data.data(), s.data.size());
      next += n;
    }
    for (size_t k = 0; k < table.size(); ++k) PutLe32(sector(DWORD(k / 128)) + 4 * (k % 128), table[k]);

    // Header.
    std::memcpy(f.data(), "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    PutLe16(f.data() + 24, 0x3E);
    PutLe16(f.data() + 26, 3);
    PutLe16(f.data() + 28, 0xFFFE);
    PutLe16(f.data() + 30, 9);
    PutLe16(f.data() + 32, 6);
    PutLe32(f.data() + 44, fat);
    PutLe32(f.data() + 48, layout.dirFirst);
    PutLe32(f.data() + 56, 4096);
    PutLe32(f.data() + 60, miniFatSectors ? layout.miniFatFirst : kEnd);
    PutLe32(f.data() + 64, miniFatSectors);
    PutLe32(f.data() + 68, difat ? fat : kEnd);
    PutLe32(f.data() + 72, difat);
    for (DWORD k = 0; k < 109; ++k) PutLe32(f.data() + 76 + 4 * k, k < fat ? k : kFree);
    for (DWORD d = 0; d < difat; ++d) {
      BYTE* s = sector(fat + d);
      for (DWORD j = 0; j < 127; ++j) {
        const DWORD k = 109 + d * 127 + j;
        PutLe32(s + 4 * j, k < fat ? k : kFree);
      }
      PutLe32(s + 508, d + 1 < difat ? fat + d + 1 : kEnd);
    }

    // Mini-FAT and mini stream.
    for (size_t k = 0; k < miniFat.size(); ++k) PutLe32(sector(layout.miniFatFirst) + 4 * k, miniFat[k]);
    if (!mini.empty()) std::memcpy(sector(layout.miniStreamFirst), mini.data(), mini.size());

    // Directory: the root, then the streams as a chain of right siblings.
    BYTE* dir = sector(layout.dirFirst);
    for (DWORD k = 0; k < dirSectors * 4; ++k) {
      BYTE* e = dir + 128 * k;
      PutLe32(e + 68, kFree);
      PutLe32(e + 72, kFree);
      PutLe32(e + 76, kFree);
    }
    Entry(dir, u"Root Entry", 5, streams.empty() ? kFree : 1, mini.empty() ? kEnd : layout.miniStreamFirst,
          DWORD(mini.size()));
    for (size_t i = 0; i < streams.size(); ++i) {
      BYTE* e = dir + 128 * (i + 1);
      Entry(e, streams[i].name, 2, kFree, layout.streamFirst[i], DWORD(streams[i].data.size()));
      PutLe32(e + 72, i + 1 < streams.size() ? DWORD(i + 2) : kFree);
    }
    return f;
  }

  // The byte offset in the built file of the directory entry of stream i (0 is the root).
  size_t EntryOffset(size_t i) const { return 512 + size_t(layout.dirFirst) * 512 + 128 * i; }

 private:
  static void Entry(BYTE* e, const std::u16string& name, BYTE type, DWORD child, DWORD start, DWORD size) {
    for (size_t k = 0; k < name.size() && k < 31; ++k) PutLe16(e + 2 * k, name[k]);
    PutLe16(e + 64, WORD((std::min<size_t>(name.size(), 31) + 1) * 2));
    e[66] = type;
    e[67] = 1;
    PutLe32(e + 76, child);
    PutLe32(e + 116, start);
    PutLe32(e + 120, size);
  }
};

// A WordDocument stream and its table stream: the text in one 8-bit piece and one UTF-16 piece.
struct WordStreams {
  std::vector<BYTE> word, table;
};
inline WordStreams MakeWordStreams(const std::string& ansiPart, const std::u16string& widePart) {
  WordStreams w;
  w.word.assign(1024, 0);
  const DWORD ansiAt = DWORD(w.word.size());
  w.word.insert(w.word.end(), ansiPart.begin(), ansiPart.end());
  const DWORD wideAt = DWORD(w.word.size());
  for (char16_t ch : widePart) {
    w.word.push_back(BYTE(ch));
    w.word.push_back(BYTE(ch >> 8));
  }
  w.word.resize(std::max<size_t>(w.word.size(), 4096), 0);
  const DWORD clx = 16;
  PutLe32(w.word.data() + 418, clx);
  w.table.assign(clx, 0);
  const DWORD pieces = 2, cps[3] = {0, DWORD(ansiPart.size()), DWORD(ansiPart.size() + widePart.size())};
  w.table.push_back(2);
  BYTE b[8];
  PutLe32(b, 4 * (pieces + 1) + 8 * pieces);
  w.table.insert(w.table.end(), b, b + 4);
  for (DWORD cp : cps) {
    PutLe32(b, cp);
    w.table.insert(w.table.end(), b, b + 4);
  }
  const DWORD fcs[2] = {0x40000000u | (ansiAt * 2), wideAt};
  for (DWORD fc : fcs) {
    std::memset(b, 0, 8);
    PutLe32(b + 2, fc);
    w.table.insert(w.table.end(), b, b + 8);
  }
  return w;
}

// Excel records: a 16-bit type, a 16-bit length, the data.
inline void Record(std::vector<BYTE>& s, WORD type, const std::vector<BYTE>& data) {
  BYTE h[4];
  PutLe16(h, type);
  PutLe16(h + 2, WORD(data.size()));
  s.insert(s.end(), h, h + 4);
  s.insert(s.end(), data.begin(), data.end());
}
inline std::vector<BYTE> Bof(WORD kind) {
  std::vector<BYTE> d(16, 0);
  PutLe16(d.data(), 0x0600);
  PutLe16(d.data() + 2, kind);
  return d;
}
// A workbook stream: one BOUNDSHEET per sheet, a shared-string table of 8-bit strings, and one
// worksheet whose cells name each string once.
inline std::vector<BYTE> MakeWorkbookStream(const std::vector<std::string>& sheets,
                                            const std::vector<std::string>& strings) {
  std::vector<BYTE> s;
  Record(s, 0x0809, Bof(5));
  for (const std::string& name : sheets) {
    // Data 6 bytes in: the name's length; 8 in: its characters.
    std::vector<BYTE> r(6, 0);
    r.push_back(BYTE(name.size()));
    r.push_back(0);
    r.insert(r.end(), name.begin(), name.end());
    Record(s, 0x0085, r);
  }
  std::vector<BYTE> sst(8, 0);
  PutLe32(sst.data(), DWORD(strings.size()));
  PutLe32(sst.data() + 4, DWORD(strings.size()));
  for (const std::string& t : strings) {
    BYTE h[3];
    PutLe16(h, WORD(t.size()));
    h[2] = 0;
    sst.insert(sst.end(), h, h + 3);
    sst.insert(sst.end(), t.begin(), t.end());
  }
  Record(s, 0x00FC, sst);
  Record(s, 0x000A, {});
  Record(s, 0x0809, Bof(16));
  for (DWORD i = 0; i < strings.size(); ++i) {
    std::vector<BYTE> cell(10, 0);
    PutLe16(cell.data(), WORD(i));
    PutLe32(cell.data() + 6, i);
    Record(s, 0x00FD, cell);
  }
  Record(s, 0x000A, {});
  return s;
}

// A summary-information property set with the author, last author (8-bit strings) and the
// created and last-saved times (FILETIME, UTC).
inline std::vector<BYTE> MakeSummaryInformation(const std::string& author, const std::string& lastAuthor,
                                                UINT64 created, UINT64 saved) {
  std::vector<BYTE> s(48, 0);
  PutLe16(s.data(), 0xFFFE);
  PutLe32(s.data() + 24, 1);
  // FMTID_SummaryInformation {F29F85E0-4FF9-1068-AB91-08002B27B3D9}
  const BYTE fmtid[16] = {0xE0, 0x85, 0x9F, 0xF2, 0xF9, 0x4F, 0x68, 0x10,
                          0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9};
  std::memcpy(s.data() + 28, fmtid, 16);
  PutLe32(s.data() + 44, 48);
  struct Prop {
    DWORD id;
    std::vector<BYTE> value;
  };
  auto text = [](const std::string& t) {
    std::vector<BYTE> v(8, 0);
    PutLe32(v.data(), 30);
    PutLe32(v.data() + 4, DWORD(t.size() + 1));
    v.insert(v.end(), t.begin(), t.end());
    v.push_back(0);
    v.resize((v.size() + 3) / 4 * 4, 0);
    return v;
  };
  auto time = [](UINT64 ft) {
    std::vector<BYTE> v(12, 0);
    PutLe32(v.data(), 64);
    PutLe64(v.data() + 4, ft);
    return v;
  };
  std::vector<Prop> props = {
      {4, text(author)}, {8, text(lastAuthor)}, {12, time(created)}, {13, time(saved)}};
  std::vector<BYTE> section(8 + 8 * props.size(), 0);
  PutLe32(section.data() + 4, DWORD(props.size()));
  for (size_t i = 0; i < props.size(); ++i) {
    PutLe32(section.data() + 8 + 8 * i, props[i].id);
    PutLe32(section.data() + 12 + 8 * i, DWORD(section.size()));
    section.insert(section.end(), props[i].value.begin(), props[i].value.end());
  }
  PutLe32(section.data(), DWORD(section.size()));
  s.insert(s.end(), section.begin(), section.end());
  return s;
}

}  // namespace cfbtest

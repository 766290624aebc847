// Builders of NTFS log pages and records for the tests: no tool writes them.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ntfstestutil.h"
#include "parsefilesystem/logfile.h"

namespace logtest {
using namespace ntfstest;

inline size_t Align8(size_t n) { return (n + 7) & ~size_t(7); }

// Where an operation applies: record offset (64), attribute offset (66), cluster block offset
// (68), target VCN (72) and LCN (80).
struct LogTarget {
  WORD recordOffset = 0, attributeOffset = 0, clusterBlock = 0;
  DWORD vcn = 0, lcn = 0;
};

inline std::vector<BYTE> LogRecord(UINT64 lsn, UINT64 previous, WORD redoOp, WORD undoOp,
                                   const std::vector<BYTE>& redo, const std::vector<BYTE>& undo,
                                   const LogTarget& target = {}) {
  const size_t client = 40 + Align8(redo.size()) + Align8(undo.size());
  std::vector<BYTE> r(48 + client, 0);
  PutLe64(r.data(), lsn);
  PutLe64(r.data() + 8, previous);
  PutLe32(r.data() + 24, DWORD(client));
  PutLe32(r.data() + 32, 1);
  PutLe16(r.data() + 48, redoOp);
  PutLe16(r.data() + 50, undoOp);
  PutLe16(r.data() + 52, 40);
  PutLe16(r.data() + 54, WORD(redo.size()));
  PutLe16(r.data() + 56, WORD(40 + Align8(redo.size())));
  PutLe16(r.data() + 58, WORD(undo.size()));
  PutLe16(r.data() + 64, target.recordOffset);
  PutLe16(r.data() + 66, target.attributeOffset);
  PutLe16(r.data() + 68, target.clusterBlock);
  PutLe32(r.data() + 72, target.vcn);
  PutLe32(r.data() + 80, target.lcn);
  std::copy(redo.begin(), redo.end(), r.begin() + 88);
  std::copy(undo.begin(), undo.end(), r.begin() + 88 + Align8(redo.size()));
  return r;
}

inline std::vector<BYTE> IndexEntry(DWORD record, DWORD parent, const std::u16string& name, UINT64 size) {
  std::vector<BYTE> e(Align8(82 + 2 * name.size()), 0);
  PutLe64(e.data(), record | (UINT64(1) << 48));
  PutLe16(e.data() + 8, WORD(e.size()));
  PutLe16(e.data() + 10, WORD(66 + 2 * name.size()));
  PutLe64(e.data() + 16, parent | (UINT64(1) << 48));
  PutLe64(e.data() + 24, 132000000000000000ull);
  PutLe64(e.data() + 32, 132000000000000000ull);
  PutLe64(e.data() + 56, (size + 4095) / 4096 * 4096);
  PutLe64(e.data() + 64, size);
  PutLe32(e.data() + 72, 0x20);
  e[80] = BYTE(name.size());
  e[81] = 1;
  for (size_t i = 0; i < name.size(); ++i) PutLe16(e.data() + 82 + 2 * i, name[i]);
  return e;
}

// Log pages as the file system writes them: records one after another, a record that does not
// fit going on after the next page's header.
class LogWriter {
 public:
  void Add(const std::vector<BYTE>& record) {
    const UINT64 lsn = Le64(record.data());
    size_t done = 0;
    while (done < record.size()) {
      if (pages_.empty() || at_ == LOG_PAGE_BYTES) NewPage();
      BYTE* page = pages_.back().data();
      const size_t n = std::min(record.size() - done, LOG_PAGE_BYTES - at_);
      if (done == 0) start_ = at_;
      std::memcpy(page + at_, record.data() + done, n);
      done += n;
      at_ += n;
      if (done < record.size()) {  // goes on in the next page
        PutLe64(page + 8, lsn);
        PutLe16(page + 24, WORD(start_));
      } else {
        PutLe64(page + 32, lsn);
        if (Le64(page + 8) < lsn) PutLe64(page + 8, lsn);
        PutLe16(page + 24, WORD(at_));
      }
    }
  }
  // Bytes that are no record, at the start of a fresh page.
  void Garbage(size_t n) {
    NewPage();
    for (size_t i = 0; i < n; ++i) pages_.back()[at_ + i] = BYTE(0xA5 ^ i);
    at_ += n;
  }
  std::vector<BYTE> Bytes() {
    std::vector<BYTE> out;
    for (std::vector<BYTE> page : pages_) {
      const WORD usn = 7;
      PutLe16(page.data() + 40, usn);
      for (size_t k = 1; k <= 8; ++k) {
        std::memcpy(page.data() + 40 + 2 * k, page.data() + k * 512 - 2, 2);
        PutLe16(page.data() + k * 512 - 2, usn);
      }
      out.insert(out.end(), page.begin(), page.end());
    }
    return out;
  }

 private:
  void NewPage() {
    pages_.emplace_back(LOG_PAGE_BYTES, 0);
    std::memcpy(pages_.back().data(), "RCRD", 4);
    PutLe16(pages_.back().data() + 4, 40);
    PutLe16(pages_.back().data() + 6, 9);
    at_ = LOG_PAGE_HEADER;
  }
  std::vector<std::vector<BYTE>> pages_;
  size_t at_ = 0, start_ = 0;
};

// A bitmap change (operations 21 and 22): bits [first, first + count) of the bitmap cluster at vcn.
inline std::vector<BYTE> BitRange(DWORD first, DWORD count) {
  std::vector<BYTE> d(8, 0);
  PutLe32(d.data(), first);
  PutLe32(d.data() + 4, count);
  return d;
}

// Attribute sizes (operation 11): allocated, real, initialised.
inline std::vector<BYTE> Sizes(UINT64 size) {
  std::vector<BYTE> d(24, 0);
  PutLe64(d.data(), (size + 4095) / 4096 * 4096);
  PutLe64(d.data() + 8, size);
  PutLe64(d.data() + 16, size);
  return d;
}

}  // namespace logtest

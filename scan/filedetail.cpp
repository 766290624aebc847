/*
 * Builds, reads and serialises the four-field text detail that some file types carry.
 * MakeFileDetail trims the texts and truncates them into fixed UTF-16 arrays. FileDetailText reads
 * one field back up to its first zero. The two byte functions convert the whole block to and from
 * bytes, and HasFileDetail says which types have a detail.
 */
#include "scan/filedetail.h"

#include <algorithm>
#include <cstring>

#include "core/textutil.h"
#include "platform/byteorder.h"
#include "sources/typecatalogue.h"

namespace {

void CopyField(const CString& text, char16_t* field, size_t capacity, size_t maxChars) {
  // One unit is kept for the terminating zero: with capacity 32 and a 40-character text, 31
  // characters are copied.
  const size_t n = std::min<size_t>({size_t(text.GetLength()), capacity - 1, maxChars});
  std::fill(field, field + capacity, u'\0');
  std::copy(text.GetString(), text.GetString() + n, field);
}

}  // namespace

bool HasFileDetail(DWORD type) {
  switch (type) {
    case FT_DOC:
    case FT_DOCX:
    case FT_XLSX:
    case FT_MP3:
    case FT_XLS:
    case FT_PPTX:
    case FT_PPT:
    // QuickTime and ISO media carry one only when carved partial.
    case FT_MOV:
    case FT_3GP:
    case FT_M4A:
    case FT_M4V:
    case FT_MP4:
      return true;
    default:
      return false;
  }
}

std::shared_ptr<FileDetail> MakeFileDetail(CString t1, CString t2, CString t3, CString t4) {
  TrimBlank(t1);
  TrimBlank(t2);
  TrimBlank(t3);
  TrimBlank(t4);
  if (t1.IsEmpty() && t2.IsEmpty() && t3.IsEmpty() && t4.IsEmpty()) return nullptr;
  // An empty first text takes the second's, so a detail with only t2 still shows it first.
  if (t1.IsEmpty()) t1 = t2;
  auto d = std::make_shared<FileDetail>();
  CopyField(t1, d->text1, std::size(d->text1), std::size(d->text1));
  CopyField(t2, d->text2, std::size(d->text2), std::size(d->text2));
  CopyField(t3, d->text3, std::size(d->text3), std::size(d->text3));
  // The date field keeps at most 10 characters, whatever its capacity.
  CopyField(t4, d->date, std::size(d->date), 10);
  return d;
}

CString FileDetailText(const char16_t* field, size_t capacity) {
  size_t n = 0;
  while (n < capacity && field[n]) ++n;
  return CString(field, int(n));
}

void FileDetailToBytes(const FileDetail& d, BYTE out[FILE_DETAIL_BYTES]) {
  char16_t units[FILE_DETAIL_BYTES / 2];  // the four fields lie back to back
  std::memcpy(units, &d, FILE_DETAIL_BYTES);
  // The low byte is written first, whatever the host's byte order.
  for (size_t i = 0; i < FILE_DETAIL_BYTES / 2; ++i) {
    out[2 * i] = BYTE(units[i] & 0xFF);
    out[2 * i + 1] = BYTE(units[i] >> 8);
  }
}

FileDetail FileDetailFromBytes(const BYTE in[FILE_DETAIL_BYTES]) {
  FileDetail d;
  char16_t units[FILE_DETAIL_BYTES / 2];
  for (size_t i = 0; i < FILE_DETAIL_BYTES / 2; ++i) units[i] = char16_t(Le16(in + 2 * i));
  std::memcpy(&d, units, FILE_DETAIL_BYTES);
  // A damaged record still ends each field.
  d.text1[31] = d.text2[31] = d.text3[63] = d.date[11] = 0;
  return d;
}

// The entry functions of the compound-file and document-text fuzz targets. The libFuzzer
// targets in this folder call them, and the scan tests replay the seed corpora through them.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "scan/candidate.h"
#include "scan/compoundfile.h"
#include "scan/containervalidators.h"
#include "scan/docdetail.h"
#include "scan/doctext.h"

namespace docfuzz {

// Compound files: the validator's measure, the reader's streams, a Word piece table and the
// summary information. The signature is put in front so that mutations need not find it.
inline int OleFile(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  std::vector<BYTE> f(data, data + size);
  std::memcpy(f.data(), CFB_SIGNATURE, sizeof(CFB_SIGNATURE));
  DWORD type = 0, bytes = 0;
  ValidOleFile(f.data(), f.data() + f.size(), type, bytes);
  if (f.size() < 512) return 0;
  CompoundFile cf;
  if (!OpenCompoundFile(f.data(), f.data() + f.size(), cf)) return 0;
  std::vector<BYTE> word, table, summary, other;
  ReadCompoundStream(cf, u"Workbook", other);
  ReadCompoundStream(cf, u"\x05SummaryInformation", summary);
  if (ReadCompoundStream(cf, u"WordDocument", word) && ReadCompoundStream(cf, u"Table", table)) {
    std::u16string text;
    if (ReadWordPieceText(word.data(), word.size(), table.data(), table.size(), text)) TidyWordText(text);
  }
  DocProperties props;
  GetOlePropertyTexts(summary.data(), summary.size(), props);
  return 0;
}

// Documents and archives as text, their properties and the carved-document details.
inline int Documents(const uint8_t* data, size_t size) {
  CString text;
  for (DWORD type : {36u, 37u, 38u, 61u, 62u, 87u, 89u}) GetDocDetailText(type, data, size, text);
  for (DWORD type : {37u, 38u, 89u}) GetOoxmlText(data, size, type, text);
  GetRarDetail(data, size, text);
  DocProperties props;
  GetOoxmlProperties(data, size, props);
  for (DWORD type : {36u, 37u, 87u}) {
    Candidate c;
    c.type = type;
    MakeDocFileDetail(c, data, size);
  }
  return 0;
}

}  // namespace docfuzz

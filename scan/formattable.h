// The format table: one row per recognised format, keyed by its type, with the signature test that
// spots its first sector and the rule that finds its end (a validator, or the mark that the format
// has none). The matcher (signature.h) and the carving (candidate.h) both read it, so every scan
// matches and validates the same way.
#pragma once

#include <cstddef>

#include "scan/candidate.h"
#include "scan/signature.h"

// What a signature test answers: no match (the next row tries), stop (no type and no further
// row), the row's own type, or else a more exact type id of the same family.
constexpr int SIG_NO_MATCH = -1;
constexpr int SIG_STOP = -2;
constexpr int SIG_ROW_TYPE = -3;
using SignatureTestFn = int (*)(const BYTE* sector, UINT64 sectorNo, SignatureMatchState& state);

struct NoEndRule {};
// The format marks no end of its own: a carved file runs to the type's size cap.
inline constexpr NoEndRule NO_END_RULE{};

struct FormatEnd {
  enum Kind : BYTE { kUnset, kValidator, kNone };
  ValidatorFn validator = nullptr;
  Kind kind = kUnset;  // a row that says nothing fails the table's compile-time check
  constexpr FormatEnd() = default;
  constexpr FormatEnd(ValidatorFn fn) : validator(fn), kind(kValidator) {}
  FormatEnd(std::nullptr_t) = delete;  // a row names its validator or says NO_END_RULE
  constexpr FormatEnd(NoEndRule) : kind(kNone) {}
};

struct FormatRow {
  DWORD type;              // a FileTypeId or a structure id; FILE_TYPE_NONE for rows that only stop
  const char* firstBytes;  // every first byte the test accepts; null: the test does not look at byte 0
  size_t firstByteCount;
  SignatureTestFn test;  // null: a type reached only when another row's hit is refined
  FormatEnd end;
};

// The rows, in the order that decides between tests claiming the same sector: the first wins.
// Rows without a test follow the signature rows.
extern const FormatRow* const FORMAT_ROWS;
extern const size_t FORMAT_ROW_COUNT;
constexpr size_t SIGNATURE_ROWS_MAX = 64;  // the matcher's dispatch lists hold this many

// The validator of a type id, or null when the type has none.
ValidatorFn ValidatorOfType(DWORD type);

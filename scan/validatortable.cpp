/*
 * Maps a type id to its validator. A fixed table of container, picture and video validators is
 * searched first, and any type not in it is handed to BuiltInValidator. Two compile-time checks
 * guard the table, so the build fails when a type is listed twice or a QuickTime type has no row.
 */
#include "scan/validatortable.h"

#include <array>

#include "scan/carvevalidators.h"
#include "scan/containervalidators.h"
#include "scan/endmarkvalidators.h"
#include "scan/mtsscan.h"
#include "scan/picturevalidators.h"
#include "scan/quicktime.h"
#include "scan/videoatoms.h"

namespace {

// One row pairs a type id with the function that validates candidates of that type.
struct ValidatorRow {
  DWORD type;
  ValidatorFn fn;
};

// The validators of the container, picture and video files; the rest stand in the dispatch's
// built-in table (BuiltInValidator). A type appears once in either.
constexpr ValidatorRow kValidators[] = {
    {36, ValidCompoundCandidate},
    {37, ValidZipCandidate},
    {38, ValidZipCandidate},
    {40, ValidPdfFile},
    {44, ValidPngFile},
    {45, ValidGifFile},
    {46, ValidJpgCandidate},
    {51, ValidTiffFile},
    {54, ValidMp3File},
    {55, ValidOggFile},
    {57, ValidMidiFile},
    {60, Valid7zFile},
    {61, ValidZipCandidate},
    {67, ValidQtFile},
    {68, ValidQtFile},
    {69, ValidQtFile},
    {71, ValidQtFile},
    {72, ValidQtFile},
    {75, ValidDwgFile},
    {82, ValidMpegPsFile},
    {84, ValidCabFile},
    {86, ValidMatroska},
    {89, ValidZipCandidate},
    {118, ValidZipCandidate},
    {150, ValidQtFile},
    {VIDEO_MOOV, ValidMoov},
    {VIDEO_MDAT, ValidQtFile},
    {VIDEO_SAMPLE_SIZE, ValidSampleSize},
    {VIDEO_MTS, ValidMtsFragment},
};

// Compares every pair of rows at compile time; a duplicate would otherwise go unseen, since
// ValidatorOfType returns the first matching row.
constexpr bool TypesAreUnique() {
  for (size_t i = 0; i < std::size(kValidators); ++i)
    for (size_t j = i + 1; j < std::size(kValidators); ++j)
      if (kValidators[i].type == kValidators[j].type) return false;
  return true;
}
static_assert(TypesAreUnique(), "a type has two validators");

// Looks up each type of QT_FILE_TYPES in the table, so adding a QuickTime type without a row here
// stops the build.
constexpr bool CoversQuickTimeTypes() {
  for (DWORD type : QT_FILE_TYPES) {
    bool found = false;
    for (const ValidatorRow& row : kValidators) found = found || row.type == type;
    if (!found) return false;
  }
  return true;
}
static_assert(CoversQuickTimeTypes(), "every QuickTime type is validated as one");

}  // namespace

// A linear search over the rows; a type found here never reaches BuiltInValidator, which is asked
// only when no row matches.
ValidatorFn ValidatorOfType(DWORD type) {
  for (const ValidatorRow& row : kValidators)
    if (row.type == type) return row.fn;
  return BuiltInValidator(type);
}

// A paused scan's medium looked at again before the scan reads on: the user may have changed the
// card, or rewritten the image file in place, while it waited.
#pragma once

#include <time.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/md5.h"
#include "scan/savedfindings.h"
#include "scan/scanrun.h"
#include "sources/device.h"

// What tells an image file rewritten in place, whatever bytes it got and wherever: its size and
// modification time. Nothing is known of a device node.
struct ImageStamp {
  bool known = false;
  UINT64 size = 0;
  timespec modified{};
};
ImageStamp TakeImageStamp(const DeviceHandle& h);

// The whole content of a paused scan's image file, hashed a piece at a time while the scan waits:
// a file put back with the same bytes is the same medium whatever its time; a print cut short by
// the resume, or by a file that no longer reads to its end, tells nothing.
class ImageContentPrint {
 public:
  // Starts again on h's image file (nothing to print for a device, a closed handle, or a file
  // whose size or time is no longer scanned's, the stamp taken when the scan opened it).
  void Begin(const DeviceHandle& h, const ImageStamp& scanned);
  // Hashes up to the next IMAGE_PRINT_STEP_BYTES; false once there is nothing left to do.
  bool Step();
  bool Whole() const { return m_whole; }
  // Whether the file at the printed path holds the printed bytes now, read whole.
  bool Matches() const;

 private:
  std::string m_path;
  ImageStamp m_stamp;
  UINT64 m_next = 0;
  std::unique_ptr<Sha256Stream> m_digest;
  std::string m_print;  // the digest of the whole file, as a list of unread sectors ties an image
  bool m_whole = false, m_failed = false;
};
constexpr UINT64 IMAGE_PRINT_STEP_BYTES = UINT64(64) << 20;

// As a pause begins, while the medium is still the one read: the prints of a spread of what the
// scan has found so far.
std::vector<FindingPrint> PrintRunFindings(ScanRun& run, DeviceHandle& h);

// At the resume: whether h still reads the scanned medium (what the scan expects of it, scanned):
// its identity and print (MediumUnchanged), an image file's size and time as at its open (stamp)
// or, when they changed, its whole content as printed during the pause (content; the stamp is
// then taken again),
// and the saved-scan check (MatchSavedMedium) of the findings' prints taken at the pause, the
// kept medium, the blocks done and the scan's findings read again. Anything else is lost as at an
// open (ScanSourceLost, LastReadError DEVERR_NO_SUCH_DEVICE) and never taken again.
bool SameMediumAfterPause(ScanRun& run, DeviceHandle& h, ImageStamp& stamp, const ImageContentPrint& content,
                          const std::vector<FindingPrint>& atPause, const ExpectedMediumRef& scanned);

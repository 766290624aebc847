/*
 * Turns an errno value into text for the user, taken from language strings for common errors or
 * from the system's own message.
 */
#include "core/syserror.h"

#include <errno.h>
#include <string.h>

#include "core/config.h"

namespace {

struct ErrorKey {
  int error;
  const char16_t* key;
};

constexpr ErrorKey kErrorKeys[] = {
    {ENOSPC, u"SysErrNoSpace"},      {EDQUOT, u"SysErrQuota"},       {EFBIG, u"SysErrTooLarge"},
    {EACCES, u"SysErrNoPermission"}, {EPERM, u"SysErrNoPermission"}, {EROFS, u"SysErrReadOnly"},
    {ENOTDIR, u"SysErrNotFolder"},   {ENOENT, u"SysErrMissing"},     {EIO, u"SysErrIo"},
};

}  // namespace

CString SystemErrorText(int error) {
  for (const ErrorKey& e : kErrorKeys)
    if (e.error == error) return GetLangText(e.key);
  char buffer[256] = {};
  // The GNU form returns the text, which may not be the buffer.
  const char* text = strerror_r(error, buffer, sizeof buffer);
  // The language text "SysErrOther" is a format that takes the system's message, then the number.
  return FormatText(GetLangText(u"SysErrOther").GetString(), CString::FromUtf8(text ? text : "").GetString(),
                    error);
}

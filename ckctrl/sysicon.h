// The 48-pixel icons of the thumbnail cells: one per lower-cased file extension, made once from
// the icon theme (FileTypeIcon) and kept for the run. Names without an extension and links
// ("lnk") take the default file icon and are never looked up.
#pragma once

#include <QImage>
#include <map>

#include "platform/cstring.h"

constexpr int SYS_ICON_SIZE = 48;

class CSysIcon {
 public:
  // ext with its dot (".jpg"); empty for the default file icon.
  using Provider = QImage (*)(const CString& ext, int size);
  explicit CSysIcon(Provider provider);

  // The icon of a file name (the name need not exist anywhere).
  const QImage& FileIcon(const char16_t* name);
  const QImage& FolderIcon();
  size_t CachedCount() const { return m_byExt.size(); }

 private:
  Provider m_provider;
  std::map<CString, QImage> m_byExt;
  QImage m_default, m_folder;
};

// The program's one instance (user-interface thread).
CSysIcon& TheSysIcon();

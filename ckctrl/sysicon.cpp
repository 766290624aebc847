/*
 * Makes icons on first use and keeps them: one provider call per extension, one each for the
 * default and folder icons.
 */
#include "ckctrl/sysicon.h"

#include "ckctrl/fileicons.h"
#include "core/pathutil.h"

CSysIcon::CSysIcon(Provider provider) : m_provider(provider) {}

const QImage& CSysIcon::FileIcon(const char16_t* name) {
  CString ext;
  // Null names, names without an extension and links share the default icon.
  if (!name || !GetFileExtLower(name, ext) || ext == u"lnk") {
    if (m_default.isNull()) m_default = m_provider(CString(), SYS_ICON_SIZE);
    return m_default;
  }
  auto it = m_byExt.find(ext);
  if (it == m_byExt.end()) it = m_byExt.emplace(ext, m_provider(u"." + ext, SYS_ICON_SIZE)).first;
  return it->second;
}

const QImage& CSysIcon::FolderIcon() {
  if (m_folder.isNull()) m_folder = ::FolderIcon(SYS_ICON_SIZE);
  return m_folder;
}

CSysIcon& TheSysIcon() {
  static CSysIcon icons(&FileTypeIcon);
  return icons;
}

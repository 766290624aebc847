// Icons of the result views: a file's icon by the MIME type of its extension from the
// desktop's icon theme, and the program's own drawn drive, folder and file icons where the
// theme has none.
#pragma once

#include <QImage>

#include "platform/cstring.h"

// ext is the extension with its dot (".jpg"); an empty one gives the generic file icon.
QImage FileTypeIcon(const CString& ext, int size);
QImage FolderIcon(int size);
QImage DriveIcon(int size);

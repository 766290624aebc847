// The device panel's skin pictures ("Dev/..."): cell backgrounds, the capacity bar, the group
// header's arrows and caps, and the 44 x 44 item icons; and the device page's corner picture.
#pragma once

#include <QImage>
#include <QString>
#include <vector>

namespace skinart {

std::vector<QString> DevPictureNames();
// A null image for a path that is not one of the device panel's.
QImage DrawDevPicture(const QString& relativePath);

}  // namespace skinart

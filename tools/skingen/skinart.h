// The skin pictures of the configuration archive, drawn in code with exact sizes and key
// colours: green (0x00FF00) cuts dialog corners, magenta (0xFF00FF) surrounds button faces.
#pragma once

#include <QImage>
#include <QString>
#include <vector>

namespace skinart {

// Relative paths ("Dlg/ChildDlg.bmp") of every picture drawn here.
std::vector<QString> PictureNames();
// Draws the picture of that relative path; a null image for an unknown path.
QImage DrawPicture(const QString& relativePath);

// The main window's share of them (mainart.cpp).
std::vector<QString> MainWindowPictureNames();
QImage DrawMainWindowPicture(const QString& relativePath);

}  // namespace skinart

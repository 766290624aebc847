// The block-state map: a hidden diagnostic window of the device page that paints the deep
// scan's block map, one 2 x 2 cell per 8 MiB block, red when analysed, grey otherwise.
#pragma once

#include <QImage>
#include <vector>

#include "platform/wintypes.h"
#include "ui/cdialog.h"

class CShowScanStateDlg : public CDialog {
 public:
  explicit CShowScanStateDlg(CWnd* parent);

  // The 800 x 480 picture of a block map snapshot (what the window shows at (10, 10)).
  static QImage RenderBlockMap(const std::vector<BYTE>& map);
  // A snapshot of the current scan's block map (empty before any), read without its locks.
  static std::vector<BYTE> SnapshotBlockMap();

 protected:
  void paintEvent(QPaintEvent* event) override;
};

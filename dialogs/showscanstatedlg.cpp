/*
 * Draws the running deep scan's block map into a dialog: each paint takes a fresh byte copy of the
 * job's block states, then renders that copy as a grid of 2 x 2 cells on an 800 x 480 image
 * painted at (10, 10).
 */
#include "dialogs/showscanstatedlg.h"

#include <QPainter>

#include "res/dlgtemplates.h"
#include "scan/deepscanjob.h"
#include "scan/scanrange.h"
#include "ui/cdc.h"

namespace {

constexpr UINT IDD_SHOW_SCAN_STATE = 149;
constexpr int kMapWidth = 800, kMapHeight = 480;
constexpr int kCellsPerRow = kMapWidth / 2;
constexpr COLORREF kHandled = 0x0000FF;  // red
constexpr COLORREF kOther = 0xC0C0C0;

}  // namespace

CShowScanStateDlg::CShowScanStateDlg(CWnd* parent) : CDialog(FindDlgTemplate(IDD_SHOW_SCAN_STATE), parent) {}

std::vector<BYTE> CShowScanStateDlg::SnapshotBlockMap() {
  std::vector<BYTE> map;
  const std::shared_ptr<DeepScanJob> job = CurrentDeepScanJob();
  // With no current job the map is empty, so the picture shows only the frame and the white field.
  if (!job) return map;
  const ScanBlockMapT& blocks = job->run.blockMap;
  map.reserve(size_t(blocks.size));
  for (UINT64 i = 0; i < blocks.size; ++i) map.push_back(blocks.Get(i));
  return map;
}

QImage CShowScanStateDlg::RenderBlockMap(const std::vector<BYTE>& map) {
  CDC dc;
  dc.SetImage(QImage(kMapWidth, kMapHeight, QImage::Format_RGB32));
  // A black frame around a white field.
  dc.FillSolidRect(0, 0, kMapWidth, kMapHeight, 0x000000);
  dc.FillSolidRect(1, 1, kMapWidth - 2, kMapHeight - 2, 0xFFFFFF);
  // Cells past the picture's last row are not drawn: a map of more than 96,000 blocks (750 GiB)
  // shows its start.
  const size_t cells = std::min(map.size(), size_t(kCellsPerRow) * (kMapHeight / 2));
  for (size_t i = 0; i < cells; ++i) {
    // Cells run left to right, 400 per row: cell 401 lands at x = 2, y = 2.
    const int x = 2 * int(i % kCellsPerRow), y = 2 * int(i / kCellsPerRow);
    // Only the handled state is red; any other byte value is grey.
    dc.FillSolidRect(x, y, 2, 2, map[i] == BLOCK_HANDLED ? kHandled : kOther);
  }
  return *dc.Image();
}

void CShowScanStateDlg::paintEvent(QPaintEvent* event) {
  CDialog::paintEvent(event);
  QPainter painter(this);
  painter.drawImage(10, 10, RenderBlockMap(SnapshotBlockMap()));
}

// The device panel's 253 x 60 item cells: a partition or range, a whole disk, a scan-location
// button; and the skin pictures and fonts they share.
#pragma once

#include <QImage>
#include <utility>
#include <vector>

#include "ckctrl/bitmapdc.h"
#include "ckctrl/devctrl.h"

// Pictures and fonts of the panel, loaded once on the user-interface thread. A picture missing
// from the skin leaves its surface empty and the drawing falls back to plain colours.
struct DevPanelArt {
  CBitmapDC normal, over, selected;  // cell backgrounds
  CBitmapDC barFrame, barFill;       // capacity bar
  CBitmapDC arrows, capLeft, capRight;
  QImage partIcon, spaceIcon, usbIcon, diskIcon;
  QImage locationIcons[5];  // kinds 6 to 10
  CFont font15, font14, font16;
};
const DevPanelArt& GetDevPanelArt();
// Loads the pictures again (after the skin changed; tests).
void ReloadDevPanelArt();

// The width of the used part of the capacity bar (185 px for a full one).
int CapacityBarWidth(UINT64 sectorCount, UINT64 freeSectors);

class CCtrlItem : public CCtrlBase {
 public:
  CString CutTextAt(int x, int y) const override;

 protected:
  // The background by state: selected or pressed, hovered, idle. It starts every drawing.
  void DrawBackground(CDC* dc);
  // One line of text in r, cut with an ellipsis when it does not fit.
  void DrawLine(CDC* dc, const CFont& font, const CString& text, RECT r, COLORREF colour = 0x000000);

 private:
  std::vector<std::pair<RECT, CString>> m_cutLines;  // as last drawn: where a line was cut
};

class CCtrlPartInfo : public CCtrlItem {
 public:
  CCtrlPartInfo() { m_nKind = DEV_ITEM_PART; }
  void SetInfo(const CString& text, const CString& caption, BOOL usb, BOOL volume, BOOL bootSignature,
               UINT64 firstSector, UINT64 sectorCount, UINT64 freeSectors);
  // A volume that could not be read: its free space is shown as unknown, with no bar.
  void SetFreeUnknown(BOOL unknown) { m_bFreeUnknown = unknown; }
  void Draw(CDC* dc) override;
  // The second line's text.
  CString DetailText() const;
  const CString& Caption() const { return m_strCaption; }

 private:
  BOOL m_bUsb = FALSE, m_bVolume = FALSE, m_bBootSignature = FALSE, m_bFreeUnknown = FALSE;
  UINT64 m_nFree = 0, m_nFirst = 0, m_nCount = 0;
  CString m_strCaption;
};

class CCtrlDiskInfo : public CCtrlItem {
 public:
  CCtrlDiskInfo() { m_nKind = DEV_ITEM_DISK; }
  void SetInfo(const CString& text, const CString& title, DWORD diskNumber, UINT64 deviceSectors);
  // Why the disk cannot be read, drawn as a line of its own between title and size; "" when it can.
  void SetNote(const CString& note) { m_strNote = note; }
  void Draw(CDC* dc) override;
  // "Disk N     size": the disk's own number, not a character of its device name.
  CString DetailText() const;
  const CString& Title() const { return m_strTitle; }
  const CString& Note() const { return m_strNote; }

 private:
  CString m_strTitle, m_strNote;
  DWORD m_nDiskNumber = 0;
  UINT64 m_nSectors = 0;
};

class CCtrlBtnInfo : public CCtrlItem {
 public:
  explicit CCtrlBtnInfo(int locationKind) { m_nKind = locationKind; }
  void Draw(CDC* dc) override;
  static const char16_t* TitleKey(int locationKind);
  // The chosen location's last path component; empty for the recycle bin and the desktop.
  CString DetailText() const;
};

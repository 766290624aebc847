/*
 * Draws the device panel's items (partitions and ranges, whole disks, and the location buttons)
 * over a shared cell background that follows the selection and mouse state. The skin art is loaded
 * on first use into one static slot and can be reloaded as a whole. Each item's Draw starts with
 * DrawBackground, which empties the list of cut lines; every DrawLine then records a line too long
 * for its rectangle, so CutTextAt can return the whole text for a tooltip. A missing bitmap falls
 * back to a solid fill or a plain frame, and a missing icon is skipped.
 */
#include "ckctrl/devitems.h"

#include <memory>

#include "core/config.h"
#include "core/timetext.h"
#include "ui/drawpic.h"

namespace {

// Indexed by the state DrawBackground computes: 0 idle, 1 hover, 2 selected or pressed.
constexpr COLORREF kCellFallback[3] = {0xFFFFFF, 0xF9E4CF, 0xF0C8A0};  // idle, hover, selected
constexpr COLORREF kRangeFill = 0xDADADA;
constexpr COLORREF kBarFallback = 0x3CB371;
// Pixels of this colour in the bar-fill bitmap are left transparent.
constexpr COLORREF kKeyGreen = 0x00FF00;
constexpr COLORREF kNoteRed = 0x0000C0;

// A function-local static, so the art is built only when first asked for.
std::unique_ptr<DevPanelArt>& ArtSlot() {
  static std::unique_ptr<DevPanelArt> art;
  return art;
}

// A missing skin image leaves the bitmap empty; every drawing path checks IsEmpty before using it.
void LoadBmp(CBitmapDC& dc, const char16_t* path) {
  if (const SkinImage* img = FindSkinImage(path)) dc.LoadSkinImage(img);
}

void LoadIcon(QImage& img, const char16_t* path) { LoadSkinCImage(path, img); }

void DrawIcon(CDC* dc, const QImage& icon, int x, int y) {
  if (!icon.isNull()) dc->AlphaBlend(x, y, icon.width(), icon.height(), icon);
}

CString Fmt2(const CString& format, const CString& a, const CString& b) {
  CString s;
  s.Format(format.GetString(), a.GetString(), b.GetString());
  return s;
}

}  // namespace

// Loads the art the first time; later calls return the current set.
const DevPanelArt& GetDevPanelArt() {
  if (!ArtSlot()) ReloadDevPanelArt();
  return *ArtSlot();
}

// Builds a complete set before swapping it in, so the slot never holds a half-loaded set.
void ReloadDevPanelArt() {
  auto art = std::make_unique<DevPanelArt>();
  LoadBmp(art->normal, u"Dev/DevNormal.bmp");
  LoadBmp(art->over, u"Dev/DevOver.bmp");
  LoadBmp(art->selected, u"Dev/DevSel.bmp");
  LoadBmp(art->barFrame, u"Dev/PartSize.bmp");
  LoadBmp(art->barFill, u"Dev/PartUse.bmp");
  LoadBmp(art->arrows, u"Dev/ShowDev.bmp");
  LoadBmp(art->capLeft, u"Dev/ShowDevBtnLeft.bmp");
  LoadBmp(art->capRight, u"Dev/ShowDevBtnRight.bmp");
  LoadIcon(art->partIcon, u"Dev/PartIco.png");
  LoadIcon(art->spaceIcon, u"Dev/PartSpace.png");
  LoadIcon(art->usbIcon, u"Dev/USB.png");
  LoadIcon(art->diskIcon, u"Dev/DiskIco.png");
  // The order matches DEV_ITEM_SAVED_SCAN through DEV_ITEM_DESKTOP, since CCtrlBtnInfo::Draw
  // indexes by kind minus 6.
  const char16_t* icons[5] = {u"Dev/LoadScanSaveIco.png", u"Dev/SetScanLocalIco.png", u"Dev/LoadImgIco.png",
                              u"Dev/SetScanRecycleIco.png", u"Dev/SetScanDesktopIco.png"};
  for (int i = 0; i < 5; ++i) LoadIcon(art->locationIcons[i], icons[i]);
  art->font15.CreateFont(15, FW_NORMAL, u"Arial");
  art->font14.CreateFont(14, FW_NORMAL, u"Arial");
  art->font16.CreateFont(16, FW_NORMAL, u"Arial");
  ArtSlot() = std::move(art);
}

// Used pixels out of 185. Example: 1000 sectors with 250 free give 750 * 185 / 1000 = 138; no
// sectors, or all free, give 0.
int CapacityBarWidth(UINT64 count, UINT64 freeSectors) {
  if (count == 0 || freeSectors >= count) return 0;
  return int((count - freeSectors) * 185 / count);
}

void CCtrlItem::DrawLine(CDC* dc, const CFont& font, const CString& text, RECT r, COLORREF colour) {
  CFont* old = dc->SelectObject(const_cast<CFont*>(&font));
  dc->SetTextColor(colour);
  dc->SetBkMode(TRANSPARENT);
  dc->DrawText(text, &r, DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_NOPREFIX | DT_END_ELLIPSIS);
  // A line cut short keeps its whole text for the tooltip.
  if (dc->GetTextExtent(text).cx > r.right - r.left) m_cutLines.push_back({r, text});
  dc->SelectObject(old);
}

// The first recorded rectangle holding the point supplies the text.
CString CCtrlItem::CutTextAt(int x, int y) const {
  if (!m_bVisible) return CString();
  for (const auto& [r, text] : m_cutLines)
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return text;
  return CString();
}

void CCtrlItem::DrawBackground(CDC* dc) {
  m_cutLines.clear();  // every drawing starts with the background and draws its lines anew
  const DevPanelArt& art = GetDevPanelArt();
  // A pressed item looks the same as a selected one.
  const int state =
      (m_bSelected || m_nMouseState == CTRL_PRESSED) ? 2 : (m_nMouseState == CTRL_HOVER ? 1 : 0);
  const CBitmapDC* pic = state == 2 ? &art.selected : state == 1 ? &art.over : &art.normal;
  const int w = m_rect.right - m_rect.left, h = m_rect.bottom - m_rect.top;
  // A skin bitmap is stretched to fill the whole cell.
  if (pic->IsEmpty())
    dc->FillSolidRect(m_rect, kCellFallback[state]);
  else
    dc->StretchBlt(m_rect.left, m_rect.top, w, h, pic, 0, 0, pic->GetWidth(), pic->GetHeight());
}

// ---- CCtrlPartInfo ----

void CCtrlPartInfo::SetInfo(const CString& text, const CString& caption, BOOL usb, BOOL volume,
                            BOOL bootSignature, UINT64 firstSector, UINT64 sectorCount, UINT64 freeSectors) {
  m_strText = text;
  m_strCaption = caption;
  m_bUsb = usb;
  m_bVolume = volume;
  m_bBootSignature = bootSignature;
  m_nFirst = firstSector;
  m_nCount = sectorCount;
  m_nFree = freeSectors;
}

// Three forms: free space unknown shows the total only; a volume or boot-signature partition shows
// free and total; any other range shows its start and size.
CString CCtrlPartInfo::DetailText() const {
  if (m_bFreeUnknown) {
    CString text;
    text.Format(GetLangText(u"UdGrantFreeUnknown").GetString(), GetSizeTextMB(m_nCount).GetString());
    return text;
  }
  if (m_bVolume || m_bBootSignature)
    return Fmt2(GetLangText(u"PartCapacityInfo"), GetSizeTextMB(m_nFree), GetSizeTextMB(m_nCount));
  // The first sector goes through the same size formatter, so the start appears as a size.
  return Fmt2(GetLangText(u"LostPart"), GetSizeTextMB(m_nFirst), GetSizeTextMB(m_nCount));
}

void CCtrlPartInfo::Draw(CDC* dc) {
  if (!m_bVisible) return;
  const DevPanelArt& art = GetDevPanelArt();
  const RECT& r = m_rect;
  DrawBackground(dc);
  DrawLine(dc, art.font15, m_strCaption, RECT{r.left + 56, r.top, r.right, r.top + 21});
  DrawLine(dc, art.font14, DetailText(), RECT{r.left + 56, r.top + 36, r.right, r.bottom});
  // The bar appears only when some sectors are used and the free count is known; the 189-pixel
  // frame leaves a 2-pixel inset around the at most 185-pixel fill.
  if (m_nFree < m_nCount && !m_bFreeUnknown) {
    if (art.barFrame.IsEmpty())
      dc->FrameRect(RECT{r.left + 56, r.top + 21, r.left + 56 + 189, r.top + 36}, 0x808080);
    else
      dc->BitBlt(r.left + 56, r.top + 21, 189, 15, &art.barFrame, 0, 0);
    const int used = CapacityBarWidth(m_nCount, m_nFree);
    if (used > 0) {
      // Ranges without a file system get a flat grey fill.
      if (!(m_bVolume || m_bBootSignature))
        dc->FillSolidRect(r.left + 58, r.top + 23, used, 11, kRangeFill);
      else if (art.barFill.IsEmpty())
        dc->FillSolidRect(r.left + 58, r.top + 23, used, 11, kBarFallback);
      else
        dc->TransparentBlt(r.left + 58, r.top + 23, used, 11, &art.barFill, 0, 0, art.barFill.GetWidth(),
                           art.barFill.GetHeight(), kKeyGreen);
    }
  }
  // The USB icon wins over the volume and free-space icons.
  DrawIcon(dc, m_bUsb ? art.usbIcon : (m_bVolume ? art.partIcon : art.spaceIcon), r.left + 4, r.top + 9);
}

// ---- CCtrlDiskInfo ----

void CCtrlDiskInfo::SetInfo(const CString& text, const CString& title, DWORD diskNumber,
                            UINT64 deviceSectors) {
  m_strText = text;
  m_strTitle = title;
  m_nDiskNumber = diskNumber;
  m_nSectors = deviceSectors;
}

CString CCtrlDiskInfo::DetailText() const {
  CString s;
  s.Format(u"%s %u     %s", GetLangText(u"Disk").GetString(), m_nDiskNumber,
           GetSizeTextMB(m_nSectors).GetString());
  return s;
}

void CCtrlDiskInfo::Draw(CDC* dc) {
  if (!m_bVisible) return;
  const DevPanelArt& art = GetDevPanelArt();
  const RECT& r = m_rect;
  DrawBackground(dc);
  // With a note, the three lines move closer together and the note is drawn in red between the
  // title and the detail.
  if (m_strNote.IsEmpty()) {
    DrawLine(dc, art.font15, m_strTitle, RECT{r.left + 56, r.top + 12, r.right, r.top + 33});
    DrawLine(dc, art.font14, DetailText(), RECT{r.left + 56, r.top + 31, r.right, r.bottom - 7});
  } else {
    DrawLine(dc, art.font15, m_strTitle, RECT{r.left + 56, r.top + 3, r.right, r.top + 22});
    DrawLine(dc, art.font14, m_strNote, RECT{r.left + 56, r.top + 21, r.right, r.top + 39}, kNoteRed);
    DrawLine(dc, art.font14, DetailText(), RECT{r.left + 56, r.top + 38, r.right, r.bottom - 3});
  }
  DrawIcon(dc, art.diskIcon, r.left + 4, r.top + 9);
}

// ---- CCtrlBtnInfo ----

const char16_t* CCtrlBtnInfo::TitleKey(int kind) {
  switch (kind) {
    case DEV_ITEM_SAVED_SCAN:
      return u"LoadScanSave";
    case DEV_ITEM_FOLDER:
      return u"SetScanLocal";
    case DEV_ITEM_IMAGE:
      return u"LoadDevImg";
    case DEV_ITEM_RECYCLE_BIN:
      return u"RecycleBin";
    case DEV_ITEM_DESKTOP:
      return u"Desktop";
    default:
      return u"";
  }
}

// The recycle bin and desktop show no detail; the others show the text after the last '/', or all
// of it when there is none. Example: "a/b/c.img" shows "c.img".
CString CCtrlBtnInfo::DetailText() const {
  if (m_nKind == DEV_ITEM_RECYCLE_BIN || m_nKind == DEV_ITEM_DESKTOP) return CString();
  const int slash = m_strText.ReverseFind(u'/');
  return slash < 0 ? m_strText : m_strText.Mid(slash + 1);
}

void CCtrlBtnInfo::Draw(CDC* dc) {
  if (!m_bVisible) return;
  const DevPanelArt& art = GetDevPanelArt();
  const RECT& r = m_rect;
  DrawBackground(dc);
  const CString detail = DetailText();
  // Without a detail line, the title's rectangle reaches r.top + 43, so it sits centred in the
  // cell.
  const int titleBottom = detail.IsEmpty() ? r.top + 43 : r.top + 33;
  DrawLine(dc, art.font15, GetLangText(TitleKey(m_nKind)),
           RECT{r.left + 56, r.top + 12, r.right, titleBottom});
  if (!detail.IsEmpty())
    DrawLine(dc, art.font14, detail, RECT{r.left + 56, titleBottom - 2, r.right, r.bottom - 7});
  // The range check keeps the index inside the five location icons.
  if (m_nKind >= DEV_ITEM_SAVED_SCAN && m_nKind <= DEV_ITEM_DESKTOP)
    DrawIcon(dc, art.locationIcons[m_nKind - DEV_ITEM_SAVED_SCAN], r.left + 4, r.top + 8);
}

// The recovery-mode menu: a column of mode buttons, the description of the selected mode and
// a Start button that opens the device page for that mode.
#pragma once

#include <array>
#include <vector>

#include "ckctrl/bitmapdc.h"
#include "ckctrl/skinbutton.h"
#include "ckctrl/skindialog.h"

class CVantomirDlg;

// Title, heading and seven feature lines; an empty feature line is not drawn.
struct ModeDescription {
  CString title;
  CString heading;
  std::array<CString, 7> features;
};

// The language keys of one description; an empty key gives an empty line.
struct ModeDescriptionKeys {
  const char16_t* title;
  const char16_t* heading;
  std::array<const char16_t*, 7> features;
};
// In description index order.
extern const std::array<ModeDescriptionKeys, 10> kModeDescriptionKeys;

// One mode button: its control id, skin picture name, whether it is offered, the mode Start
// sets (MODE_NONE: Start does nothing) and its description.
struct ModeButtonInfo {
  int id;
  const char16_t* picture;
  bool shown;
  int mode;
  int description;
};
// In member order.
extern const std::array<ModeButtonInfo, 10> kModeButtons;

// Where a description's rows and bullets go in the page.
struct DescriptionLayout {
  RECT title;
  RECT heading;
  std::vector<RECT> features;  // one per non-empty feature line
  std::vector<POINT> bullets;
};
DescriptionLayout ComputeDescriptionLayout(const ModeDescription& description);
// The ten descriptions in the interface language, in index order.
std::vector<ModeDescription> BuildModeDescriptions();
// The Start caption for the selected button id.
CString StartCaptionFor(int selectedId);

class CBitMenuDlg : public CSkinChildDialog {
 public:
  explicit CBitMenuDlg(CWnd* parent);

  BOOL OnInitDialog() override;
  void DoDataExchange() override;
  void DrawBackgroundExtra(CDC* dc) override;
  void DrawForegroundText(CDC* dc) override;

  void SelectModeButton(CTabButton* button);
  void OnBnClickedStart();
  void OnBnClickedTutorial();
  // The selected button's entry of kModeButtons; null when none is selected.
  const ModeButtonInfo* SelectedMode() const;
  CTabButton* ModeButton(int id);
  // How often a description was drawn (the page's background was made).
  int DescriptionDrawCount() const { return m_nDescriptionDraws; }

  std::array<CTabButton, 10> m_btnModes;
  CSkinButton m_btnStart;
  CSkinButton m_btnTutorial;

 protected:
  // Up and Down walk the column of mode buttons.
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void LoadButtonBitmaps();
  // The chosen mode's description: its bullets into the background, its texts onto the page.
  const ModeDescription* ChosenDescription() const;
  void DrawModeBullets(CDC* dc, const ModeDescription& description);
  void DrawModeDescription(CDC* dc, const ModeDescription& description);

  CFont m_fontButton;
  CBitmapDC m_dcBullet;
  std::vector<ModeDescription> m_descriptions;
  CVantomirDlg* m_pMainDlg = nullptr;
  int m_nDescriptionDraws = 0;
};

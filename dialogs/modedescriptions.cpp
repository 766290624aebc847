// The texts the recovery-mode menu shows for each mode, as language keys.
#include "core/config.h"
#include "dialogs/bitmenudlg.h"

// One entry per recovery mode, ten in all: a title key, a heading key (ModeSupports for all but
// the last mode, which uses ModeFeatures) and seven feature keys, with empty keys filling the
// slots a mode does not use.
const std::array<ModeDescriptionKeys, 10> kModeDescriptionKeys = {{
    {u"ModeDeepTitle",
     u"ModeSupports",
     {u"ModeDeep1", u"ModeDeep2", u"ModeDeep3", u"ModeDeep4", u"ModeDeep5", u"", u""}},
    {u"ModeDelTitle", u"ModeSupports", {u"ModeDel1", u"ModeDel2", u"ModePreviewFound", u"", u"", u"", u""}},
    {u"ModeFormatTitle",
     u"ModeSupports",
     {u"ModeFormat1", u"ModeFormat2", u"ModeFormat3", u"ModeFormat4", u"ModeFormat5", u"ModeFormat6", u""}},
    {u"ModeUsbTitle",
     u"ModeSupports",
     {u"ModeUsb1", u"ModeUsb2", u"ModeUsb3", u"ModeUsb4", u"ModeUsb5", u"ModePreviewFound", u""}},
    {u"ModeRecycleTitle",
     u"ModeSupports",
     {u"ModeRecycle1", u"ModeRecycle2", u"ModePreviewFound", u"", u"", u"", u""}},
    {u"ModeLostPartTitle",
     u"ModeSupports",
     {u"ModeLostPart1", u"ModeLostPart2", u"ModeLostPart3", u"ModeLostPart4", u"ModePreviewFound", u"", u""}},
    {u"ModeVideoTitle",
     u"ModeSupports",
     {u"ModeVideo1", u"ModeVideo2", u"ModeVideo3", u"ModeVideo4", u"", u"", u""}},
    {u"ModeNasTitle", u"ModeSupports", {u"ModeNas1", u"ModeNas2", u"", u"", u"", u"", u""}},
    {u"ModeCrashTitle",
     u"ModeSupports",
     {u"ModeCrash1", u"ModeCrash2", u"ModeCrash3", u"ModeCrash4", u"", u"", u""}},
    {u"ModeImageTitle",
     u"ModeFeatures",
     {u"ModeImage1", u"ModeImage2", u"ModeImage3", u"ModeImage4", u"ModeImage5", u"ModeImage6", u""}},
}};

// Looks every key up with GetLangText in table order, so the result holds one description per
// table entry, in the same order. Empty keys are looked up too rather than skipped.
std::vector<ModeDescription> BuildModeDescriptions() {
  std::vector<ModeDescription> out;
  for (const ModeDescriptionKeys& keys : kModeDescriptionKeys) {
    // The features start empty and are filled slot by slot below.
    ModeDescription d{GetLangText(keys.title), GetLangText(keys.heading), {}};
    for (size_t k = 0; k < d.features.size(); ++k) d.features[k] = GetLangText(keys.features[k]);
    out.push_back(d);
  }
  return out;
}

// Configuration for dialog tests: a brand, configuration values and the language texts the
// main window's bar, menus and About dialog use (each text is its key, so tests read easily).
#pragma once

#include <initializer_list>
#include <utility>

#include "core/cfgtable.h"
#include "core/config.h"

namespace brandcfg {

using Values = std::initializer_list<std::pair<const char16_t*, const char16_t*>>;

inline void Use(const char16_t* brand, Values soft = {}) {
  ResetSoftCfgForTest();
  SetCfgValue(BaseCfgTable, u"Brand", brand);
  for (const auto& [key, value] : soft) SetCfgValue(SoftCfgTable, CString(u"Default-") + key, value);
  SoftCfgLoaded = TRUE;
  for (const char16_t* key :
       {u"About",        u"Website",       u"Version",          u"ServiceQQ",     u"SoftName",
        u"SoftVer",      u"SoftCreater",   u"Copyright",        u"ServerMail",    u"OK",
        u"Close",        u"VideoHelp",     u"IllustratedHelp",  u"HelpFindFile",  u"HelpFileErr",
        u"HelpMovVideo", u"HelpMtsVideo",  u"HelpCloneRecover", u"ServiceOnline", u"ServiceDesk",
        u"ServeCode",    u"FreeConsult",   u"ExpertService",    u"SupportAsk",    u"SupportOnline",
        u"SupportPhone", u"SupportMobile", u"SupportQQ",        u"ExpertTitle",   u"Expert1",
        u"Expert2",      u"Expert3",       u"ExpertPhone",      u"ExpertQQ",      u"ExpertCallNote"})
    SetCfgValue(LangTable, key, key);
  LangTableLoaded = TRUE;
}

}  // namespace brandcfg

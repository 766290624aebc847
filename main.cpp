// Start-up of the program. Until the main window exists, the program loads its configuration,
// says what it loaded and ends.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/appversion.h"
#include "core/config.h"
#include "core/fatalexit.h"
#include "core/skinimage.h"
#include "core/softreg.h"
#include "scan/scaninstall.h"

namespace {

// The user-interface language is Chinese (Simplified or Traditional) by the locale the
// messages would be shown in.
bool IsChineseUiLanguage() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value && *value) return std::strncmp(value, "zh_CN", 5) == 0 || std::strncmp(value, "zh_TW", 5) == 0;
  }
  return false;
}

// Stands in for the platform's plain message box until the user interface is built.
void ShowPlainMessage(const CString& text) { std::fprintf(stderr, "%s\n", text.ToUtf8().c_str()); }

[[noreturn]] void EndWithConfigFailure(const CString& errorText) {
  ShowPlainMessage(IsChineseUiLanguage()
                       ? CString(u"抱歉，获取软件配置失败，请重新安装我们软件！")
                       : CString(u"Get software configuration failed. Please setup software again!"));
  CString osText;
  GetOsVersionText(osText);
  const CString message = FormatText(u"Get config failed! Ver: %s Svn: %u OS: %s ", APP_VERSION_TEXT,
                                     APP_REVISION, osText.GetString()) +
                          errorText;
  // The fatal report has no server to go to yet; show it where the user can see it.
  std::fprintf(stderr, "vantomir: %s\n", message.ToUtf8().c_str());
  std::fflush(nullptr);
  FatalExit(0, message);
}

}  // namespace

int main() {
  std::setlocale(LC_ALL, "");
  CString errorText;
  if (!InitSoftCfg(errorText)) EndWithConfigFailure(errorText);
  // The registry key is fixed from the archive's values before anything can change them.
  InitSoftRegKey(TRUE);
  InstallEngineHooks();
  std::printf(
      "vantomir: configuration loaded (%d configuration values, %d language texts, %d skin pictures); "
      "the user interface is not built yet.\n",
      SoftCfgTable.GetCount(), LangTable.GetCount(), GetSkinImageCount());
  return 0;
}

#include "platform/runtimefolder.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/singleinstance.h"

extern char** environ;

namespace {

constexpr const char* kRuntimeVariable = "XDG_RUNTIME_DIR";
std::atomic<bool> g_setHere{false};

}  // namespace

bool UsePrivateRuntimeFolder() {
  if (getenv(kRuntimeVariable)) return false;
  const std::string folder = SingleRunFolder();
  if (folder.empty() || setenv(kRuntimeVariable, folder.c_str(), 0) != 0) return false;
  g_setHere = true;
  return true;
}

std::vector<std::string> ChildEnvironment() {
  std::vector<std::string> out;
  const size_t nameLength = std::strlen(kRuntimeVariable);
  for (char** e = environ; e && *e; ++e) {
    if (g_setHere && std::strncmp(*e, kRuntimeVariable, nameLength) == 0 && (*e)[nameLength] == '=') continue;
    out.emplace_back(*e);
  }
  return out;
}

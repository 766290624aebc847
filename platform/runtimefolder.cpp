#include "platform/runtimefolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/singleinstance.h"

extern char** environ;

namespace {

constexpr const char* kRuntimeVariable = "XDG_RUNTIME_DIR";
// A Wayland display named relative to the session's runtime folder is found there; moved to our
// folder it would not be.
constexpr const char* kWaylandVariable = "WAYLAND_DISPLAY";

std::atomic<bool> g_setHere{false};
// The session's values of the variables changed here, for the programs this one starts; written
// once before any thread runs.
struct SessionValue {
  const char* name;
  std::optional<std::string> value;
};
std::vector<SessionValue>& ChangedVariables() {
  static auto* changed = new std::vector<SessionValue>();  // never destroyed
  return *changed;
}

void Remember(const char* name) {
  const char* value = getenv(name);
  ChangedVariables().push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
}

std::string& MadeFolder() {
  static auto* folder = new std::string();  // never destroyed
  return *folder;
}
// Only when the toolkit left nothing in it.
void RemoveMadeFolder() { rmdir(MadeFolder().c_str()); }

// Without a usable home there is no folder of ours that lasts: a new one, made private by
// mkdtemp (mode 0700 and a name no other user could make first), gone at the end when empty.
std::string NewPrivateFolder() {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/vantomir-run-XXXXXX";
  if (!mkdtemp(pattern.data())) return std::string();
  if (!IsPrivateRunFolder(pattern)) {
    rmdir(pattern.c_str());
    return std::string();
  }
  MadeFolder() = pattern;
  atexit(RemoveMadeFolder);
  return pattern;
}

}  // namespace

bool IsPrivateRunFolder(const std::string& folder) {
  struct stat st {};
  return !folder.empty() && folder[0] == '/' && lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         st.st_uid == getuid() && (st.st_mode & 07777) == 0700 && access(folder.c_str(), W_OK | X_OK) == 0;
}

bool UsePrivateRuntimeFolder() {
  const char* session = getenv(kRuntimeVariable);
  if (session && IsPrivateRunFolder(session)) return false;
  std::string folder = SingleRunFolder();
  if (folder.empty()) folder = NewPrivateFolder();
  if (folder.empty()) return false;
  Remember(kRuntimeVariable);
  if (setenv(kRuntimeVariable, folder.c_str(), 1) != 0) {
    ChangedVariables().clear();
    return false;
  }
  const char* display = getenv(kWaylandVariable);
  if (session && session[0] == '/' && display && *display && !std::strchr(display, '/')) {
    const std::string pinned = std::string(session) + "/" + display;
    Remember(kWaylandVariable);
    if (setenv(kWaylandVariable, pinned.c_str(), 1) != 0) ChangedVariables().pop_back();
  }
  g_setHere = true;
  return true;
}

bool RuntimeFolderSetHere() { return g_setHere; }

std::vector<std::string> ChildEnvironment() {
  std::vector<std::string> out;
  const std::vector<SessionValue>& changed = ChangedVariables();
  auto changedHere = [&](const char* entry) {
    for (const SessionValue& v : changed) {
      const size_t length = std::strlen(v.name);
      if (std::strncmp(entry, v.name, length) == 0 && entry[length] == '=') return true;
    }
    return false;
  };
  const bool set = g_setHere;
  for (char** e = environ; e && *e; ++e)
    if (!set || !changedHere(*e)) out.emplace_back(*e);
  if (set)
    for (const SessionValue& v : changed)
      if (v.value) out.push_back(std::string(v.name) + "=" + *v.value);
  return out;
}

/*
 * Opens web addresses and local paths with the desktop's opener programs, and routes the folder
 * and file dialogs through replaceable hooks. MakeOpenTarget narrows the text to an http or https
 * address or an existing local path made absolute. Each opener in kOpeners is then tried through
 * the spawner held in g_spawn until one starts. SpawnProgram builds the argument and environment
 * arrays for posix_spawnp, and SpawnWatched reaps each child on a detached thread. The dialog
 * functions call whatever hook their holder has, and copy the result back only when it is
 * non-empty.
 */
#include "platform/shell.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <functional>
#include <thread>

#include "platform/hookholder.h"
#include "platform/runtimefolder.h"

pid_t SpawnProgram(const std::vector<std::string>& argv, const posix_spawn_file_actions_t* actions) {
  if (argv.empty()) return -1;
  std::vector<char*> args;
  // The pointers borrow argv's strings, which stay alive until posix_spawnp returns; the
  // terminating nullptr is required by posix_spawnp.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  // The program must not inherit a worker thread's blocked signals or our ignored ones.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // Without these flags posix_spawn ignores the mask and the default set given above.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // environment owns the strings that env points to, so it must outlive the spawn call.
  const std::vector<std::string> environment = ChildEnvironment();
  std::vector<char*> env;
  for (const std::string& e : environment) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  pid_t pid = 0;
  // rc is 0 only when the program was started; any error makes this return -1, so SpawnOpener
  // moves on to the next opener.
  const int rc = posix_spawnp(&pid, args[0], actions, &attr, args.data(), env.data());
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : -1;
}

namespace {

// Tried in order; later ones only when the earlier one is not installed.
const char* const kOpeners[] = {"xdg-open", "sensible-browser", "x-www-browser"};

// Starts argv without waiting; onFailed, when set, runs on the reaping thread if the program ends
// with a failure status (an opener that found nothing to open with).
BOOL SpawnWatched(const std::vector<std::string>& argv, std::function<void()> onFailed) {
  const pid_t pid = SpawnProgram(argv, nullptr);
  if (pid < 0) return FALSE;
  // Some openers stay until the browser closes: reap without making the caller wait.
  std::thread([pid, onFailed = std::move(onFailed)] {
    int status = 0;
    pid_t got;
    // Only EINTR retries; on any other error got is -1 and onFailed is not called.
    while ((got = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    // An exit status of 3, or death by a signal (WIFEXITED false), counts as a failure; exit 0
    // does not.
    if (onFailed && got == pid && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) onFailed();
  }).detach();
  return TRUE;
}

BOOL SpawnDetached(const std::vector<std::string>& argv) { return SpawnWatched(argv, nullptr); }

// Atomic, so a test's SetShellSpawnFunc and loads on other threads do not race.
std::atomic<ShellSpawnFunc> g_spawn{SpawnDetached};

// The default for the plain folder and open-file hooks: it acts as a cancelled dialog and leaves
// path untouched.
BOOL CancelSelectFolder(CString&, const CString&) { return FALSE; }

HookHolder<SelectFolderHook>& SelectFolderHolder() {
  static auto* holder = new HookHolder<SelectFolderHook>(CancelSelectFolder);  // never destroyed
  return *holder;
}

// Drops the write check and calls the plain folder hook installed at the moment of the call, so
// installing only SelectFolder's hook serves both browsers.
BOOL AskPlainFolderBrowser(CString& path, const CString& title, FolderWriteCheck) {
  return SelectFolderHolder().Get()(path, title);
}

HookHolder<SelectTargetFolderHook>& SelectTargetFolderHolder() {
  static auto* holder = new HookHolder<SelectTargetFolderHook>(AskPlainFolderBrowser);  // never destroyed
  return *holder;
}

HookHolder<SelectOpenFileHook>& SelectOpenFileHolder() {
  static auto* holder = new HookHolder<SelectOpenFileHook>(CancelSelectFolder);  // never destroyed
  return *holder;
}

bool StartsWithNoCase(const std::string& s, const char* prefix) {
  for (size_t i = 0; prefix[i]; ++i) {
    if (i >= s.size()) return false;
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
    if (c != prefix[i]) return false;
  }
  return true;
}

bool IsWebAddress(const std::string& s) {
  size_t scheme = StartsWithNoCase(s, "http://") ? 7 : (StartsWithNoCase(s, "https://") ? 8 : 0);
  if (scheme == 0 || s.size() == scheme) return false;
  // Bytes below 0x20 and DEL refuse the text; bytes of 0x80 and up, as in UTF-8, pass.
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

// What may be handed to the opener: a web address as it is, or an existing local path made
// absolute (so it can never read as an option, whatever its first character).
bool MakeOpenTarget(const CString& text, std::string& target) {
  std::string s = text.ToUtf8();
  if (IsWebAddress(s)) {
    target = s;
    return true;
  }
  struct stat st;
  // Text containing "://" that is not http(s) is refused even when a file of that name exists, so
  // other schemes never reach the opener.
  if (s.find("://") != std::string::npos || stat(s.c_str(), &st) != 0) return false;
  // realpath resolves links and relative parts to a path that starts with '/', so "-x" becomes
  // "<cwd>/-x".
  char* full = realpath(s.c_str(), nullptr);
  if (full == nullptr) return false;
  target = full;
  free(full);
  return true;
}

}  // namespace

ShellSpawnFunc SetShellSpawnFunc(ShellSpawnFunc spawn) {
  // The previous spawner is returned so that a test can put it back.
  return g_spawn.exchange(spawn ? spawn : SpawnDetached);
}

namespace {

BOOL SpawnOpener(const std::string& target) {
  // Loaded once, so every opener tried in this attempt uses the same spawner.
  ShellSpawnFunc spawn = g_spawn.load();
  for (const char* opener : kOpeners) {
    if (spawn({opener, target})) return TRUE;
  }
  return FALSE;
}

}  // namespace

BOOL ShellOpenUrl(const CString& text) {
  if (text.IsEmpty()) return FALSE;
  std::string target;
  if (!MakeOpenTarget(text, target)) return FALSE;
  return SpawnOpener(target);
}

BOOL ShellOpenFolder(const CString& path, std::function<void()> onFailed) {
  std::string target;
  struct stat st;
  // target is stat'ed again after realpath, following links, so only a folder passes.
  if (path.IsEmpty() || !MakeOpenTarget(path, target) || ::stat(target.c_str(), &st) != 0 ||
      !S_ISDIR(st.st_mode))
    return FALSE;
  const ShellSpawnFunc spawn = g_spawn.load();
  for (const char* opener : kOpeners) {
    // A test's spawner has no exit to watch.
    if (spawn != SpawnDetached ? spawn({opener, target}) : SpawnWatched({opener, target}, onFailed))
      return TRUE;
  }
  return FALSE;
}

BOOL IsWebLink(const CString& text) { return IsWebAddress(text.ToUtf8()) ? TRUE : FALSE; }

BOOL ShellOpenWebUrl(const CString& url) {
  const std::string s = url.ToUtf8();
  return IsWebAddress(s) ? SpawnOpener(s) : FALSE;
}

BOOL ShellOpenOwnLink(const CString& link, const char* scheme) {
  const std::string s = link.ToUtf8();
  const std::string prefix = std::string(scheme) + ":";
  // An empty scheme would leave the prefix as ":" alone, and a link of only "<scheme>:" is refused
  // too. Unlike web addresses, a space refuses the link here.
  if (!scheme[0] || !StartsWithNoCase(s, prefix.c_str()) || s.size() == prefix.size()) return FALSE;
  for (unsigned char c : s)
    if (c <= 0x20 || c == 0x7F) return FALSE;
  return SpawnOpener(s);
}

SelectFolderHook SetSelectFolderHook(SelectFolderHook hook) {
  return SelectFolderHolder().Exchange(hook ? hook : CancelSelectFolder);
}

BOOL SelectFolder(CString& path, const CString& title) {
  CString chosen;
  // chosen starts empty, so a hook that returns TRUE without setting a path counts as cancelled,
  // and path keeps its value on cancel.
  if (!SelectFolderHolder().Get()(chosen, title) || chosen.IsEmpty()) return FALSE;
  path = chosen;
  return TRUE;
}

SelectTargetFolderHook SetSelectTargetFolderHook(SelectTargetFolderHook hook) {
  return SelectTargetFolderHolder().Exchange(hook ? hook : AskPlainFolderBrowser);
}

BOOL SelectTargetFolder(CString& path, const CString& title, FolderWriteCheck mayWriteIn) {
  // Unlike SelectFolder, chosen starts as the caller's path, so the hook can start there.
  CString chosen = path;
  if (!SelectTargetFolderHolder().Get()(chosen, title, mayWriteIn) || chosen.IsEmpty()) return FALSE;
  path = chosen;
  return TRUE;
}

SelectOpenFileHook SetSelectOpenFileHook(SelectOpenFileHook hook) {
  return SelectOpenFileHolder().Exchange(hook ? hook : CancelSelectFolder);
}

BOOL SelectOpenFile(CString& path, const CString& title) {
  CString chosen;
  if (!SelectOpenFileHolder().Get()(chosen, title) || chosen.IsEmpty()) return FALSE;
  path = chosen;
  return TRUE;
}

/*
 * Path and file-name helpers built on POSIX calls. They find the program's own folder through
 * /proc/self/exe, choose where configuration is read and where state is written, create and remove
 * chains of folders, mend names a folder will not take, and check short directory-entry names byte
 * by byte. ProgramDataDirFor prefers the program folder when it holds Base.dat, then the installed
 * share folder. ProgramStateDirFor falls back to a per-user state folder when the program folder
 * is not usable. Name mending draws digits from the shared MsvcRand generator, so mended names
 * follow its seed.
 */
#include "core/pathutil.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "core/memory.h"
#include "core/msvcrand.h"
#include "platform/registry.h"

namespace {

constexpr DWORD kTagSafeFileName = 576;

bool IsSeparator(char16_t ch) { return ch == u'/' || ch == u'\\'; }

bool IsAsciiLetter(char16_t ch) { return (ch >= u'a' && ch <= u'z') || (ch >= u'A' && ch <= u'Z'); }

// A character that may stay in a mended name: printable ASCII that the target file systems
// accept, or a CJK ideograph.
bool IsKeptNameChar(char16_t ch) {
  // Control characters and DEL fail this test, so FixLastPathName replaces them too.
  if (ch >= 32 && ch <= 126) return !IsReservedNameChar(ch);
  return ch >= 0x4E00 && ch <= 0x9FA5;
}

}  // namespace

bool IsReservedNameChar(char16_t ch) {
  switch (ch) {
    case u'"':
    case u'*':
    case u'/':
    case u'\\':
    case u':':
    case u'<':
    case u'>':
    case u'?':
    case u'|':
      return true;
    default:
      return false;
  }
}

CString GetExeDir() {
  std::string buf(256, '\0');
  for (;;) {
    // readlink neither terminates nor reports truncation, so a result that fills the buffer may be
    // cut; the buffer doubles (256, 512, and on up to 65536) and the read repeats.
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return CString();
    if (size_t(n) < buf.size()) {
      buf.resize(size_t(n));
      break;
    }
    if (buf.size() >= 65536) return CString();
    buf.resize(buf.size() * 2);
  }
  size_t slash = buf.rfind('/');
  if (slash == std::string::npos) return CString();
  // Keeps the trailing slash: /opt/x/bin/app gives /opt/x/bin/.
  return CString::FromUtf8(std::string_view(buf).substr(0, slash + 1));
}

namespace {

constexpr char16_t kProductFolder[] = u"vantomir";

bool HasConfig(const CString& folder) { return IsPathExist(JoinPath(folder, u"Base.dat")) == TRUE; }

// <prefix>/share/vantomir/ for a program folder <prefix>/bin/; empty for any other folder.
CString InstalledShareDir(const CString& exeDir) {
  CString dir = exeDir;
  while (dir.GetLength() > 1 && dir[dir.GetLength() - 1] == u'/') dir = dir.Left(dir.GetLength() - 1);
  const int slash = dir.ReverseFind(u'/');
  if (slash < 0 || dir.Mid(slash + 1) != u"bin") return CString();
  return dir.Left(slash + 1) + u"share/" + kProductFolder + u"/";
}

// $XDG_STATE_HOME/vantomir/, else <home>/.local/state/vantomir/; empty without either.
CString UserStateDir() {
  CString base;
  // Only an absolute XDG_STATE_HOME counts; an empty or relative value falls through to the home
  // folder.
  if (const char* xdg = getenv("XDG_STATE_HOME"); xdg && xdg[0] == '/') {
    base = CString::FromUtf8(xdg);
  } else if (const std::string home = UserHomeFolder(); !home.empty() && home[0] == '/') {
    base = JoinPath(CString::FromUtf8(home), u".local/state");
  }
  if (base.IsEmpty()) return CString();
  return JoinPath(base, kProductFolder) + u"/";
}

}  // namespace

CString ProgramDataDirFor(const CString& exeDir) {
  if (HasConfig(exeDir)) return exeDir;
  const CString share = InstalledShareDir(exeDir);
  if (!share.IsEmpty() && HasConfig(share)) return share;
  return exeDir;
}

CString ProgramStateDirFor(const CString& exeDir) {
  // The program folder keeps state only when ProgramDataDirFor picked it and it is writable; a
  // data folder found under share/ always sends state elsewhere.
  if (ProgramDataDirFor(exeDir) == exeDir && access(exeDir.ToUtf8().c_str(), W_OK) == 0) return exeDir;
  const CString state = UserStateDir();
  // When no state folder can be made, the program folder is returned even if it is not writable.
  if (state.IsEmpty() || !MakeFolderPath(state, 0700)) return exeDir;
  return state;
}

CString GetUserStateDir() {
  const CString state = UserStateDir();
  if (state.IsEmpty() || !MakeFolderPath(state, 0700)) return CString();
  // Only a folder of this user's own: a home left at another user's (as sudo may keep it) is not.
  const std::string path = state.ToUtf8();
  struct stat st {};
  // The trailing slash is dropped so that lstat sees a symbolic link at the last component as a
  // link, not as its target, and turns it down.
  if (lstat(path.substr(0, path.size() - 1).c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
      st.st_uid != geteuid())
    return CString();
  // Any group or other permission bits are cleared; if that fails, no folder is returned.
  if ((st.st_mode & 077) != 0 && chmod(path.c_str(), 0700) != 0) return CString();
  return state;
}

CString GetProgramDataDir() { return ProgramDataDirFor(GetExeDir()); }

CString GetProgramStateDir() { return ProgramStateDirFor(GetExeDir()); }

CString LastPathComponent(const CString& path) {
  CString p = path;
  while (p.GetLength() > 1 && p[p.GetLength() - 1] == u'/') p = p.Left(p.GetLength() - 1);
  const int slash = p.ReverseFind(u'/');
  // A path with no slash, or "/" itself, comes back whole; /a/b/ gives b.
  return slash >= 0 && slash + 1 < p.GetLength() ? p.Mid(slash + 1) : p;
}

CString JoinPath(const CString& folder, const CString& name) {
  CString path = folder;
  // A separator is added only between a non-empty folder and the name. An empty folder leaves the
  // name as it is, and a folder already ending in either kind of slash gets none.
  if (!folder.IsEmpty() && !IsSeparator(folder[folder.GetLength() - 1])) path += u'/';
  path += name;
  return path;
}

BOOL MakeFolderPath(const CString& path, unsigned mode) {
  const std::string p = path.ToUtf8();
  if (p.empty() || p[0] != '/') return FALSE;
  // Each prefix that ends before a slash is made in turn, then the whole path: /a/b makes /a, then
  // /a/b. EEXIST is accepted, and the final stat confirms that a folder, not a file, stands at the
  // end.
  for (size_t i = 1; i <= p.size(); ++i) {
    if (i < p.size() && p[i] != '/') continue;
    const std::string part = p.substr(0, i);
    if (mkdir(part.c_str(), mode_t(mode)) != 0 && errno != EEXIST) return FALSE;
  }
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? TRUE : FALSE;
}

void RemoveMadeFolders(const CString& deepest, const CString& top) {
  std::string p = deepest.ToUtf8();
  std::string t = top.ToUtf8();
  while (t.size() > 1 && t.back() == '/') t.pop_back();
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  // An empty or root top is refused, so removal never climbs to /.
  if (t.empty() || t == "/") return;
  for (;;) {
    const bool inside =
        p == t || (p.size() > t.size() && p.compare(0, t.size(), t) == 0 && p[t.size()] == '/');
    // Stops at the first failing rmdir, such as on a non-empty folder, or after removing top
    // itself; folders outside top are never touched.
    if (!inside || rmdir(p.c_str()) != 0 || p == t) return;
    // Steps up one level: /t/a/b becomes /t/a.
    p.erase(p.find_last_of('/'));
  }
}

BOOL IsPathExist(const CString& path) {
  if (path.IsEmpty()) return FALSE;
  CString p = path;
  // "/" itself must stay the root, not become an empty name.
  if (p.GetLength() > 1 && p[p.GetLength() - 1] == u'/') p = p.Left(p.GetLength() - 1);
  struct stat st;
  return stat(p.ToUtf8().c_str(), &st) == 0 ? TRUE : FALSE;
}

BOOL CreateDirFixName(CString& path) {
  if (IsPathExist(path)) return TRUE;
  // Only the last level is created. If that fails, the last component is mended and tried once
  // more; path changes only when the retry succeeds.
  if (mkdir(path.ToUtf8().c_str(), 0755) == 0) return TRUE;
  CString fixed = path;
  if (FixLastPathName(fixed) && mkdir(fixed.ToUtf8().c_str(), 0755) == 0) {
    path = fixed;
    return TRUE;
  }
  return FALSE;
}

CString SafePathComponent(CString part) {
  for (int i = 0; i < part.GetLength(); ++i) {
    const char16_t c = part[i];
    // Slashes, control characters and DEL become '_', so the part cannot split a path; "." and
    // ".." become empty.
    if (c == u'/' || c == u'\\' || c < 0x20 || c == 0x7F) part.SetAt(i, u'_');
  }
  if (part == u"." || part == u"..") part.Empty();
  return part;
}

BOOL FixLastPathName(CString& path) {
  if (path.GetLength() < 4) return FALSE;
  CString p = path;
  if (p[p.GetLength() - 1] == u'/') p = p.Left(p.GetLength() - 1);
  // A component directly under the root ("/name") is mended like any other; a relative
  // name without a folder is not ours to change.
  int slash = p.ReverseFind(u'/');
  if (slash < 0) return FALSE;
  for (int i = slash + 1; i < p.GetLength(); ++i) {
    // Each character that may not stay becomes a random digit, so /x/a?b might become /x/a7b. A
    // trailing slash is dropped from the result.
    if (!IsKeptNameChar(p[i])) p.SetAt(i, char16_t(u'0' + MsvcRand() % 10));
  }
  path = p;
  return TRUE;
}

void ReplaceColonInPath(CString& path) { path.Replace(u':', u' '); }

BOOL GetFileExtLower(const char16_t* path, CString& ext) {
  ext.Empty();
  if (path == nullptr) return FALSE;
  std::u16string_view p(path);
  if (p.size() < 2) return FALSE;
  size_t dot = p.rfind(u'.');
  // A dot at the very start of the whole path gives FALSE, so ".rc" alone has no extension while
  // /x/.rc gives "rc"; a.TXT gives "txt".
  if (dot == std::u16string_view::npos || dot == 0) return FALSE;
  for (size_t i = dot + 1; i < p.size(); ++i) {
    if (IsSeparator(p[i])) return FALSE;  // the dot belongs to a folder name
  }
  ext = CString(p.substr(dot + 1));
  ext.MakeLower();
  return TRUE;
}

BOOL SplitPathParts(const CString& path, std::vector<CString>& parts) {
  CString rest = path;
  rest.Trim(u" \t");
  // A Windows drive ("C:"), as the recycle-bin index stores it. Elsewhere a ':' is an
  // ordinary name character here.
  if (rest.GetLength() >= 2 && rest[1] == u':' && IsAsciiLetter(rest[0])) rest = rest.Mid(2);
  for (;;) {
    // A remainder of one unit or less, such as the lone slash left after /a/, gives FALSE. Parts
    // already pushed stay in the vector, which is appended to and never cleared.
    if (rest.GetLength() <= 1) return FALSE;
    if (IsSeparator(rest[0])) rest = rest.Mid(1);
    int next = -1;
    for (int i = 0; i < rest.GetLength(); ++i) {
      if (IsSeparator(rest[i])) {
        next = i;
        break;
      }
    }
    if (next < 0) break;
    // A doubled separator names no folder; an empty part would become a nameless record.
    if (next > 0) parts.push_back(rest.Left(next));
    rest = rest.Mid(next);
  }
  parts.push_back(rest);
  return TRUE;
}

void ListDirFiles(std::vector<CString>& names, std::vector<CString>& paths, const CString& folder) {
  if (folder.IsEmpty()) return;
  DIR* dir = opendir(folder.ToUtf8().c_str());
  if (dir == nullptr) return;
  std::vector<std::pair<CString, CString>> found;
  while (dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    // Follows links: a link to a plain file is listed like the file.
    struct stat st;
    // fstatat works relative to the open directory, so no full path is built per entry; folders,
    // broken links and other non-regular entries are skipped.
    if (fstatat(dirfd(dir), entry->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
    CString name = CString::FromUtf8(entry->d_name);
    found.emplace_back(name, JoinPath(folder, name));
  }
  closedir(dir);
  // Pairs sort by name, then by path, so both output vectors come out in the same order; both are
  // appended to, not cleared.
  std::sort(found.begin(), found.end());
  for (auto& [name, full] : found) {
    names.push_back(std::move(name));
    paths.push_back(std::move(full));
  }
}

BOOL AllocSafeFileName(char16_t** out, const char16_t* text, DWORD count) {
  // count + 1 units leave room for the terminator. MemAlloc never returns null, so the result is
  // always TRUE, and the caller releases *out with MemFree.
  auto* name = static_cast<char16_t*>(MemAlloc((count + 1) * DWORD(sizeof(char16_t)), kTagSafeFileName));
  for (DWORD i = 0; i < count; ++i) {
    char16_t ch = text[i];
    name[i] = (ch < 32 || IsReservedNameChar(ch)) ? u'_' : ch;
  }
  name[count] = 0;
  *out = name;
  return TRUE;
}

BOOL IsValidShortName(const BYTE* name, DWORD length) {
  if (length == 0) return FALSE;
  if (name[0] == ' ') return FALSE;
  DWORD i = name[0] == 0xE5 ? 1 : 0;  // a deleted entry's mark stands in for the first byte
  for (; i < length; ++i) {
    BYTE b = name[i];
    if (b & 0x80) {
      ++i;  // lead byte of a double-byte character: its trail byte may be anything
      continue;
    }
    if (b <= 25 || IsReservedNameChar(char16_t(b))) return FALSE;
  }
  return TRUE;
}

BOOL IsValidShortExt(const BYTE* ext) {
  // Exactly three bytes are read, so ext must hold at least three; a byte of 255 rejects the
  // extension too.
  for (int i = 0; i < 3; ++i) {
    BYTE b = ext[i];
    if (b <= 25 || b == 255 || IsReservedNameChar(char16_t(b))) return FALSE;
  }
  return TRUE;
}

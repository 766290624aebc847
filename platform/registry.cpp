/*
 * Maps each registry key to a folder under a root and keeps the key's values in a line-based text
 * file there. Reads parse the file into lines and look a value up by name without letter case,
 * applying the caller's buffer-size rule. An update resolves the folder, takes an flock on a
 * separate lock file, rereads the file, lets the caller change one value, and writes every line
 * back through a temporary file and a rename. Lines that are not values are written back as they
 * were read.
 */
#include "platform/registry.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <vector>

#include "platform/fdio.h"

namespace {

constexpr const char* kValueFile = "registry.ini";
constexpr const char* kLockFile = "registry.ini.lock";
// A key file is a handful of short values; anything far larger is not ours to rewrite.
constexpr off_t kMaxFileBytes = 1 << 20;
// The limit applies to a key part's UTF-8 byte count, after conversion from UTF-16.
constexpr size_t kMaxComponentBytes = 255;

// One line of a key file: a value, or a line we keep as it is (comments, blanks, unknown).
struct KeyLine {
  // When true the line is rebuilt from name and value on writing and raw is ignored; when false
  // raw is written back unchanged.
  bool isValue = false;
  CString name;
  CString value;
  std::string raw;
};

const char kHex[] = "0123456789ABCDEF";

void AppendHexEscape(std::string& out, char kind, unsigned v, int digits) {
  out += '\\';
  out += kind;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
}

// UTF-16 to one line of UTF-8 text; isName also escapes '=' and a leading comment mark.
std::string EscapeText(std::u16string_view s, bool isName) {
  // Characters that need no escape are gathered into runs, each converted in one call; runStart is
  // where the pending run begins.
  std::string out;
  size_t runStart = 0;
  auto flush = [&](size_t end) {
    if (end > runStart) out += Utf16ToUtf8(s.substr(runStart, end - runStart));
  };
  for (size_t i = 0; i < s.size(); ++i) {
    char16_t c = s[i];
    bool high = c >= 0xD800 && c <= 0xDBFF;
    bool paired = high && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF;
    if (paired) {
      ++i;
      continue;
    }
    bool lone = c >= 0xD800 && c <= 0xDFFF;
    // A name must not start a line that reads as a comment or a section.
    bool lineStart = isName && i == 0 && (c == u';' || c == u'#' || c == u'[');
    // Only the first '=' on a line separates name from value, so a value may keep its '=' while a
    // name cannot: "a=b" as a name becomes "a\x3Db". A tab becomes "\x09".
    bool escape = c == u'\\' || c < 0x20 || c == 0x7F || lone || (isName && c == u'=') || lineStart;
    if (!escape) continue;
    flush(i);
    runStart = i + 1;
    if (c == u'\\')
      out += "\\\\";
    else if (lone)
      AppendHexEscape(out, 'u', c, 4);
    else
      AppendHexEscape(out, 'x', c, 2);
  }
  flush(s.size());
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Inverse of EscapeText; an escape it does not know is kept as written.
std::u16string UnescapeText(std::string_view s) {
  std::u16string out;
  size_t runStart = 0;
  auto flush = [&](size_t end) {
    if (end > runStart) out += Utf8ToUtf16(s.substr(runStart, end - runStart));
  };
  size_t i = 0;
  while (i < s.size()) {
    // A backslash that ends the text is kept literally.
    if (s[i] != '\\' || i + 1 >= s.size()) {
      ++i;
      continue;
    }
    char kind = s[i + 1];
    size_t digits = kind == 'x' ? 2 : (kind == 'u' ? 4 : 0);
    unsigned v = 0;
    bool ok = kind == '\\' || digits > 0;
    if (digits > 0) {
      // All the digits must be present and hex: a trailing "\x4" or "\x4G" is kept literally.
      ok = i + 2 + digits <= s.size();
      for (size_t k = 0; ok && k < digits; ++k) {
        int h = HexValue(s[i + 2 + k]);
        ok = h >= 0;
        v = (v << 4) | unsigned(h < 0 ? 0 : h);
      }
    }
    if (!ok) {
      ++i;
      continue;
    }
    flush(i);
    out += kind == '\\' ? u'\\' : char16_t(v);
    i += 2 + digits;
    runStart = i;
  }
  flush(s.size());
  return out;
}

// Splits on '\n' and drops a trailing '\r'; a last line without a newline is still read, and text
// ending in '\n' adds no empty line.
std::vector<KeyLine> ParseKeyFile(const std::string& text) {
  std::vector<KeyLine> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string raw = text.substr(pos, end - pos);
    pos = end + 1;
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    KeyLine line;
    size_t eq = raw.find('=');
    // The same leading marks that EscapeText escapes at the start of a name, so an escaped name
    // never lands here.
    bool comment = !raw.empty() && (raw[0] == ';' || raw[0] == '#' || raw[0] == '[');
    if (eq != std::string::npos && !comment) {
      line.isValue = true;
      line.name = CString(UnescapeText(std::string_view(raw).substr(0, eq)));
      line.value = CString(UnescapeText(std::string_view(raw).substr(eq + 1)));
    }
    line.raw = std::move(raw);
    lines.push_back(std::move(line));
  }
  return lines;
}

std::string FormatKeyFile(const std::vector<KeyLine>& lines) {
  std::string text;
  for (const KeyLine& line : lines) {
    if (line.isValue)
      text += EscapeText(line.name.Str(), true) + "=" + EscapeText(line.value.Str(), false);
    else
      text += line.raw;
    // Every line ends in '\n', so CRLF files come back with LF endings and a missing final newline
    // is added.
    text += '\n';
  }
  return text;
}

// Reads the key file; a missing file is an empty key. nullopt on a read error.
std::optional<std::string> ReadKeyFile(const std::string& path, mode_t* mode) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file reads as an empty key, so a key folder without values still works.
    if (errno == ENOENT) return std::string();
    return std::nullopt;
  }
  struct stat st {};
  // Files that are not regular or exceed kMaxFileBytes are refused rather than read.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxFileBytes) {
    close(fd);
    return std::nullopt;
  }
  // The permission bits are kept so the replacement file gets the same ones.
  if (mode) *mode = st.st_mode & 07777;
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // The size is checked again while reading, because the file may grow after fstat.
    if (n < 0 || text.size() + size_t(n) > size_t(kMaxFileBytes)) {
      close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buf, size_t(n));
  }
  close(fd);
  return text;
}

// Replaces folder/registry.ini with text: a temporary file beside it, flushed, then renamed
// over it, so a reader sees either the old file or the new one.
bool ReplaceKeyFile(const std::string& folder, const std::string& text, mode_t mode) {
  // The temporary file sits in the same folder, so the rename stays on one filesystem.
  std::string tmpl = folder + "/" + kValueFile + ".XXXXXX";
  int fd = mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fchmod(fd, mode) == 0 && WriteAllToFd(fd, text.data(), text.size()) && fsync(fd) == 0;
  // close runs whatever ok holds, so the descriptor is always released; its result counts too.
  ok = close(fd) == 0 && ok;
  if (ok) ok = rename(tmpl.c_str(), (folder + "/" + kValueFile).c_str()) == 0;
  if (!ok) {
    unlink(tmpl.c_str());
    return false;
  }
  // Syncing the folder makes the rename itself durable; its failure is ignored because the file
  // has already been replaced.
  int dirFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    fsync(dirFd);
    close(dirFd);
  }
  return true;
}

// Holds the key's write lock for its lifetime.
class KeyLock {
 public:
  explicit KeyLock(const std::string& folder) {
    // A separate lock file is needed because the value file is replaced by rename; a lock on it
    // would stay with the old inode. O_NOFOLLOW refuses a symbolic link here.
    m_fd = open((folder + "/" + kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (m_fd < 0) return;
    int r;
    do r = flock(m_fd, LOCK_EX);
    while (r != 0 && errno == EINTR);
    // flock is retried on EINTR; on any other failure Held() reports false.
    if (r != 0) {
      close(m_fd);
      m_fd = -1;
    }
  }
  ~KeyLock() {
    if (m_fd >= 0) close(m_fd);
  }
  KeyLock(const KeyLock&) = delete;
  KeyLock& operator=(const KeyLock&) = delete;
  bool Held() const { return m_fd >= 0; }

 private:
  int m_fd = -1;
};

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ValidComponent(const CString& part, std::string& utf8) {
  // The UTF-16 checks come first; the byte limit is checked on the UTF-8 form.
  if (part.IsEmpty() || part == u"." || part == u"..") return false;
  for (char16_t c : part.Str())
    if (c == u'/' || c < 0x20 || c == 0x7F) return false;
  utf8 = part.ToUtf8();
  return utf8.size() <= kMaxComponentBytes;
}

// Looks the value up the way a read into a buffer of bufferChars units would.
bool FindValue(const std::vector<KeyLine>& lines, const CString& name, DWORD bufferChars, CString& value) {
  // The first matching line wins. With bufferChars 130, a stored value of 129 units fits and one
  // of 130 fails; the fit counts units after an embedded NUL, and the text is cut at the NUL only
  // afterwards.
  for (const KeyLine& line : lines) {
    if (!line.isValue || line.name.CompareNoCase(name) != 0) continue;
    const std::u16string& s = line.value.Str();
    size_t nul = s.find(u'\0');
    if (s.size() + 1 > bufferChars) return false;
    value = CString(s.substr(0, nul));
    return true;
  }
  return false;
}

// Replaces the first matching line in place and removes later duplicates; a new value is appended
// as the last line.
void SetValue(std::vector<KeyLine>& lines, const CString& name, const CString& value) {
  bool set = false;
  for (auto it = lines.begin(); it != lines.end();) {
    if (it->isValue && it->name.CompareNoCase(name) == 0) {
      if (set) {  // a later duplicate would shadow nothing but confuse a reader
        it = lines.erase(it);
        continue;
      }
      it->value = value;
      set = true;
    }
    ++it;
  }
  if (!set) {
    KeyLine line;
    line.isValue = true;
    line.name = name;
    line.value = value;
    lines.push_back(std::move(line));
  }
}

}  // namespace

std::string UserHomeFolder() {
  if (const char* home = getenv("HOME"); home && *home) return home;
  struct passwd pw {};
  struct passwd* found = nullptr;
  char buf[4096];
  // When buf is too small for the entry, getpwuid_r fails and the result is empty.
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir) return found->pw_dir;
  return std::string();
}

std::string RegRootFolder() {
  std::string root;
  if (const char* env = getenv("VANTOMIR_REGISTRY_ROOT"); env && *env) {
    root = env;
  } else if (const char* xdg = getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
    root = xdg;
  } else {
    const std::string home = UserHomeFolder();
    if (home.empty()) return std::string();
    root = home + "/.config";
  }
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

// With root "/h/.config", "SOFTWARE\A\B" gives "/h/.config/A/B"; "SOFTWARE" alone or "SOFTWARE\\A"
// (an empty part) gives FALSE.
BOOL RegKeyFolder(const CString& key, std::string& folder) {
  std::string root = RegRootFolder();
  if (root.empty()) return FALSE;
  // Split by hand: Tokenize would skip empty parts, which must be refused.
  std::vector<CString> parts;
  int pos = 0;
  for (;;) {
    int next = key.Find(u'\\', pos);
    parts.push_back(next < 0 ? key.Mid(pos) : key.Mid(pos, next - pos));
    if (next < 0) break;
    pos = next + 1;
  }
  if (parts.size() < 2 || parts[0].CompareNoCase(u"SOFTWARE") != 0) return FALSE;
  std::string path = root;
  for (size_t i = 1; i < parts.size(); ++i) {
    std::string utf8;
    if (!ValidComponent(parts[i], utf8)) return FALSE;
    path += "/" + utf8;
  }
  folder = std::move(path);
  return TRUE;
}

BOOL RegKeyExists(const CString& key) {
  std::string folder;
  return RegKeyFolder(key, folder) && IsDirectory(folder);
}

BOOL RegCreateKey(const CString& key) {
  std::string folder;
  if (!RegKeyFolder(key, folder)) return FALSE;
  // The search starts past index 1, so a root's leading '/' makes no empty prefix: "/h/.config/A"
  // creates "/h", "/h/.config", then the whole path. An existing non-folder passes mkdir through
  // EEXIST but fails the final check.
  for (size_t slash = 1; slash != std::string::npos;) {
    slash = folder.find('/', slash + 1);
    std::string prefix = folder.substr(0, slash);
    if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return FALSE;
  }
  return IsDirectory(folder);
}

BOOL RegReadString(const CString& key, const CString& name, CString& value, DWORD bufferChars) {
  std::string folder;
  if (!RegKeyFolder(key, folder) || !IsDirectory(folder)) return FALSE;
  // Reads take no lock: the rename means a reader sees either the whole old file or the whole new
  // one.
  std::optional<std::string> text = ReadKeyFile(folder + "/" + kValueFile, nullptr);
  if (!text) return FALSE;
  CString found;
  if (!FindValue(ParseKeyFile(*text), name, bufferChars, found)) return FALSE;
  value = found;
  return TRUE;
}

BOOL RegWriteString(const CString& key, const CString& name, const CString& value) {
  // The callback ignores readOk and always asks for the write.
  return RegUpdateString(key, name, [&](BOOL, CString& v) {
    v = value;
    return true;
  });
}

BOOL RegUpdateString(const CString& key, const CString& name, const RegValueUpdate& update,
                     DWORD bufferChars) {
  std::string folder;
  if (!RegKeyFolder(key, folder) || !IsDirectory(folder)) return FALSE;
  // The lock is held across read, update and replace, so concurrent updates run one after another.
  KeyLock lock(folder);
  if (!lock.Held()) return FALSE;
  // Stays 0644 when the file is missing, because ReadKeyFile sets mode only after opening it.
  mode_t mode = 0644;
  std::optional<std::string> text = ReadKeyFile(folder + "/" + kValueFile, &mode);
  if (!text) return FALSE;  // unreadable: rewriting it would lose what it holds
  std::vector<KeyLine> lines = ParseKeyFile(*text);
  CString value;
  BOOL readOk = FindValue(lines, name, bufferChars, value) ? TRUE : FALSE;
  // A value too long for bufferChars also reads as empty here, so the update then overwrites it.
  if (!readOk) value.Empty();
  // When update returns false, the file is left untouched.
  if (!update(readOk, value)) return FALSE;
  SetValue(lines, name, value);
  return ReplaceKeyFile(folder, FormatKeyFile(lines), mode) ? TRUE : FALSE;
}

/*
 * Copies the program folder onto a mounted volume for use from a rescue system. InstallToBootDisk
 * checks the mount point and asks before reusing an existing folder. It then runs CopyInstallFile
 * and IsSameFile for each listed file and stops at the first failure. Fd closes descriptors on
 * every early return. ReadFull and WriteFull loop over short transfers, so each chunk is exactly
 * full until the end of the file. RunWinPeInstall adds a confirmation before the install and a
 * result message after it.
 */
#include "dialogs/winpeinstall.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "core/config.h"
#include "core/pathutil.h"
#include "platform/msgdlg.h"
#include "sources/sourcelists.h"

namespace {

// 4 << 20 = 4,194,304 bytes per read, used by both copying and comparing.
constexpr size_t kCopyChunk = 4u << 20;

class Fd {
 public:
  explicit Fd(int fd) : m_fd(fd) {}
  ~Fd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int Get() const { return m_fd; }
  // Clears m_fd first so the destructor cannot close it again, and returns close's result so a
  // failure on the written file is reported; an already-closed descriptor counts as success.
  bool Close() {
    const int fd = m_fd;
    m_fd = -1;
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int m_fd;
};

// Reads up to size bytes, retrying short reads; the count read, -1 on an error.
ssize_t ReadFull(int fd, char* buf, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, buf + done, size - done);
    if (n < 0) return -1;
    // End of file: the short count tells the caller the file is done.
    if (n == 0) break;
    done += size_t(n);
  }
  return ssize_t(done);
}

bool WriteFull(int fd, const char* buf, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, buf, size);
    // A write of zero bytes counts as a failure, so the loop cannot spin.
    if (n <= 0) return false;
    buf += n;
    size -= size_t(n);
  }
  return true;
}

void Tell(const CString& text) { ShowMessageDlg(text, CString(), CString()); }

}  // namespace

CString WinPeInstruction(int line) {
  static const char16_t* const kKeys[5] = {u"WinPeTitle", u"WinPe1", u"WinPe2", u"WinPe3", u"WinPe4"};
  // Any line outside 0..4 gives an empty string.
  if (line < 0 || line >= 5) return CString();
  // The third line goes on with the second step, so it is indented under it.
  return (line == 3 ? u"      " : u"") + GetLangText(kKeys[line]);
}

BOOL CopyInstallFile(const CString& source, const CString& target) {
  const std::string from = source.ToUtf8(), to = target.ToUtf8(), temp = to + ".tmp";
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (in.Get() < 0 || ::fstat(in.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return FALSE;
  // Only the source's 0777 permission bits are kept.
  Fd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 0777));
  if (out.Get() < 0) return FALSE;
  std::vector<char> buf(kCopyChunk);
  bool ok = true;
  for (;;) {
    const ssize_t n = ReadFull(in.Get(), buf.data(), buf.size());
    if (n < 0 || !WriteFull(out.Get(), buf.data(), size_t(n))) {
      ok = false;
      break;
    }
    // A chunk shorter than the buffer marks the end; a file that is an exact multiple of 4 MiB
    // ends with one extra read of 0 bytes that writes nothing.
    if (size_t(n) < buf.size()) break;
  }
  // On the stick before it counts as copied; the rename replaces an older copy in one step.
  ok = ok && ::fsync(out.Get()) == 0;
  // Close runs even after a failure, so the descriptor is released before the unlink; its result
  // joins ok.
  ok = out.Close() && ok;
  ok = ok && ::rename(temp.c_str(), to.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok ? TRUE : FALSE;
}

BOOL IsSameFile(const CString& first, const CString& second) {
  Fd a(::open(first.ToUtf8().c_str(), O_RDONLY | O_CLOEXEC));
  Fd b(::open(second.ToUtf8().c_str(), O_RDONLY | O_CLOEXEC));
  struct stat sa {
  }, sb{};
  if (a.Get() < 0 || b.Get() < 0 || ::fstat(a.Get(), &sa) != 0 || ::fstat(b.Get(), &sb) != 0) return FALSE;
  // Equal sizes let both files reach their short last chunk in the same pass.
  if (sa.st_size != sb.st_size) return FALSE;
  std::vector<char> ba(kCopyChunk), bb(kCopyChunk);
  for (;;) {
    const ssize_t na = ReadFull(a.Get(), ba.data(), ba.size());
    const ssize_t nb = ReadFull(b.Get(), bb.data(), bb.size());
    if (na < 0 || na != nb || std::memcmp(ba.data(), bb.data(), size_t(na)) != 0) return FALSE;
    if (size_t(na) < ba.size()) return TRUE;
  }
}

BOOL InstallToBootDisk(const CString& mountPoint, const CString& programDir) {
  if (mountPoint.IsEmpty() || !IsPathExist(mountPoint)) {
    Tell(GetLangText(u"InstallBadPart"));
    return FALSE;
  }
  std::vector<CString> names, paths;
  ListDirFiles(names, paths, programDir);
  const CString localName = GetSoftCfg(u"LocalName");
  CString folder = JoinPath(mountPoint, localName);
  if (IsPathExist(folder)) {
    CString question;
    question.Format(GetLangText(u"InstallAgain").GetString(), localName.GetString());
    if (!ShowMessageDlg(question, GetLangText(u"Ok"), GetLangText(u"Cancel"))) return FALSE;
  } else if (!CreateDirFixName(folder)) {
    return FALSE;
  }
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == u"Uninst.exe") continue;
    const CString target = JoinPath(folder, names[i]);
    // The first failed file ends the install; files already copied stay in the folder.
    if (!CopyInstallFile(paths[i], target) || !IsSameFile(paths[i], target)) return FALSE;
  }
  return TRUE;
}

void RunWinPeInstall(const PartInfo& target, const CString& programDir) {
  CString question;
  question.Format(GetLangText(u"SureInstallSoft").GetString(), GetSoftCfg(u"LocalName").GetString());
  if (!ShowMessageDlg(question, GetLangText(u"Ok"), GetLangText(u"Cancel"))) return;
  const BOOL ok = InstallToBootDisk(GetVolumeMountPoint(target.volumePath), programDir);
  Tell(ok ? GetLangText(u"InstallOK") : GetLangText(u"InstallFailed"));
}

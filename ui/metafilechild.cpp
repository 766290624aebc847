#include "ui/metafilechild.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QSemaphore>
#include <QThreadPool>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "platform/fdio.h"
#include "ui/metafilecanvas.h"

extern char** environ;

namespace {

// The start of the shared output: what the child has drawn so far. The pixels (RGB32, rows of
// width * 4 bytes) follow at kPixelsAt.
struct SharedHead {
  uint32_t magic;
  uint32_t state;  // kNone, then kDrawing once the picture exists, kDone when drawn
  uint32_t width, height;
  uint32_t partial;
  char error[108];
};
constexpr uint32_t kMagic = 0x4D465044;
constexpr uint32_t kNone = 0, kDrawing = 1, kDone = 2;
constexpr size_t kPixelsAt = 128;
// The helper's exit codes besides 0; any other end but by a limit is a fault of the helper (a
// sanitizer's report, say), which tests count.
constexpr int kExitSetup = 2, kExitNoPicture = 3;
std::atomic<uint64_t> g_faults{0};

// Whether the helper was ended by a bound on its time: past its CPU time (SIGXCPU, then SIGKILL
// at the hard limit), its wall-clock alarm, or the caller's deadline.
bool EndedByTimeBound(int status) {
  return WIFSIGNALED(status) &&
         (WTERMSIG(status) == SIGXCPU || WTERMSIG(status) == SIGKILL || WTERMSIG(status) == SIGALRM);
}

bool EndedAsItMay(int status) {
  if (WIFEXITED(status))
    return WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == kExitSetup ||
           WEXITSTATUS(status) == kExitNoPicture;
  return EndedByTimeBound(status);
}
static_assert(sizeof(SharedHead) <= kPixelsAt);

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressLimit = false;  // the sanitizer's shadow memory needs terabytes of address space
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressLimit = false;
#else
constexpr bool kAddressLimit = true;
#endif
#else
constexpr bool kAddressLimit = true;
#endif

bool ReadAt(int fd, void* dst, size_t n, off_t at) {
  auto* p = static_cast<uint8_t*>(dst);
  while (n > 0) {
    const ssize_t r = pread(fd, p, n, at);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r, n -= size_t(r), at += r;
  }
  return true;
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

bool Exists(const std::string& path) { return !path.empty() && access(path.c_str(), X_OK) == 0; }

// The address space the process holds now, in bytes.
uint64_t AddressSpace() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  unsigned long pages = 0;
  if (f) {
    if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  return uint64_t(pages) * uint64_t(sysconf(_SC_PAGESIZE));
}

// The fonts' first use maps the font configuration and a face: done before the limits so that
// the drawing's share is its own.
void WarmFonts() {
  QFont font(QStringLiteral("Sans"));
  font.setPixelSize(12);
  QImage scratch(8, 8, QImage::Format_RGB32);
  const QFontMetricsF metrics(font, &scratch);
  (void)metrics.horizontalAdvance(QStringLiteral("W"));
}

// No picture, as the helper could not be run: the user is told why.
bool NoHelper(PictureResult& out, const char* error) {
  out.error = error;
  out.noteKey = METAFILE_NO_HELPER_KEY;
  return false;
}

std::mutex g_helperLock;
std::optional<std::string> g_helperForTest;

std::string HelperToRun() {
  static const std::string found = MetafileHelperPath();
  std::lock_guard<std::mutex> lock(g_helperLock);
  return g_helperForTest ? *g_helperForTest : found;
}

// The process's CPU time now plus ms milliseconds.
timespec CpuTimeIn(long ms) {
  timespec at{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &at);
  at.tv_sec += ms / 1000;
  at.tv_nsec += (ms % 1000) * 1000000L;
  if (at.tv_nsec >= 1000000000L) at.tv_sec += 1, at.tv_nsec -= 1000000000L;
  return at;
}

// Ends the drawing once it has used its CPU time: a timer on the process's CPU clock, to the
// millisecond, kills it (a caught or ignored signal cannot keep it going); the CPU limit in whole
// seconds stays behind it in case the timer cannot be made.
void BoundDrawingCpu() {
  const timespec end = CpuTimeIn(METAFILE_CHILD_CPU_MS);
  const rlim_t backstop = rlim_t(end.tv_sec + 1 + METAFILE_CHILD_CPU_BACKSTOP_SECONDS);
  const rlimit cpu{backstop, backstop + 1};
  setrlimit(RLIMIT_CPU, &cpu);
  sigevent event{};
  event.sigev_notify = SIGEV_SIGNAL;
  event.sigev_signo = SIGKILL;
  timer_t timer;
  if (timer_create(CLOCK_PROCESS_CPUTIME_ID, &event, &timer) != 0) return;
  itimerspec when{};
  when.it_value = end;
  timer_settime(timer, TIMER_ABSTIME, &when, nullptr);
}

// Waits for the helper's end until its deadline; past it the helper is killed. Either way its
// process group (whatever it started) is killed before the helper is reaped: until then the
// group's number is still the helper's own, never another process's. False when it was killed.
bool AwaitHelper(pid_t pid, int& status) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(METAFILE_HELPER_DEADLINE_SECONDS);
  // A descriptor that becomes readable when the helper ends; without one, short naps.
  Fd ended{int(syscall(SYS_pidfd_open, pid, 0))};
  bool inTime = false;
  for (;;) {
    siginfo_t info{};
    const int r = waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (r == 0 && info.si_pid == pid) {
      inTime = true;
      break;
    }
    if (r < 0 && errno != EINTR) return true;  // not ours to wait for: nothing left to bound
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{ended.fd, POLLIN, 0};
    poll(&p, ended.fd >= 0 ? 1 : 0, int(ended.fd >= 0 ? left : std::min<decltype(left)>(left, 20)));
  }
  kill(-pid, SIGKILL);
  if (!inTime) kill(pid, SIGKILL);
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return inTime;
}

}  // namespace

uint64_t MetafileHelperFaults() { return g_faults.load(std::memory_order_relaxed); }

void SetMetafileHelperForTest(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_helperLock);
  if (path.empty())
    g_helperForTest.reset();
  else
    g_helperForTest = path;
}

std::string MetafileHelperPath() {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    std::string dir(self, size_t(n));
    dir.resize(dir.rfind('/') + 1);
    if (Exists(dir + METAFILE_HELPER_NAME)) return dir + METAFILE_HELPER_NAME;
  }
  return {};
}

bool DrawMetafileBounded(const uint8_t* data, size_t size, int minSide, PictureResult& out) {
  const std::string helper = HelperToRun();
  if (helper.empty()) return NoHelper(out, "metafile: the drawing helper is not installed");
  Fd in{memfd_create("metafile", MFD_CLOEXEC)}, shared{memfd_create("metafile-picture", MFD_CLOEXEC)};
  if (in.fd < 0 || shared.fd < 0 || !WriteAllToFd(in.fd, data, size) ||
      ftruncate(shared.fd, off_t(kPixelsAt + PICTURE_DECODE_MAX_PIXELS * 4)) != 0) {
    out.error = "metafile: no memory file for the drawing";
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.fd, 0);
  posix_spawn_file_actions_adddup2(&actions, shared.fd, 1);
  // A group of its own, so that the deadline ends whatever the helper started too.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  const std::string side = std::to_string(minSide);
  char* argv[] = {const_cast<char*>(helper.c_str()), const_cast<char*>(side.c_str()), nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, helper.c_str(), &actions, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return NoHelper(out, "metafile: the drawing helper did not start");
  int status = 0;
  const bool inTime = AwaitHelper(pid, status);
  if (inTime && !EndedAsItMay(status)) g_faults.fetch_add(1, std::memory_order_relaxed);
  SharedHead head{};
  const bool marked = ReadAt(shared.fd, &head, sizeof head, 0) && head.magic == kMagic;
  if (!inTime && (!marked || head.state == kNone)) {
    out.error = "metafile: the drawing helper did not end within " +
                std::to_string(METAFILE_HELPER_DEADLINE_SECONDS) + " s and was killed";
    out.noteKey = METAFILE_TOO_LONG_KEY;
    return false;
  }
  // The helper marks the output first thing: without the mark it never ran (a broken install).
  if (!marked) return NoHelper(out, "metafile: the drawing helper did not run");
  if (head.state == kNone) {
    head.error[sizeof head.error - 1] = 0;
    out.error = head.error[0] ? head.error : "metafile: the drawing helper failed";
    // Its own bounds ended it before it drew anything: the user is told, not shown a blank.
    if (EndedByTimeBound(status)) out.noteKey = METAFILE_TOO_LONG_KEY;
    return false;
  }
  if (head.width == 0 || head.height == 0 || uint64_t(head.width) * head.height > PICTURE_DECODE_MAX_PIXELS) {
    out.error = "metafile: the drawing helper gave no picture";
    return false;
  }
  QImage image(int(head.width), int(head.height), QImage::Format_RGB32);
  if (image.isNull() ||
      !ReadAt(shared.fd, image.bits(), size_t(head.width) * head.height * 4, off_t(kPixelsAt))) {
    out.error = "metafile: no memory for the picture";
    return false;
  }
  const bool ended = WIFEXITED(status) && WEXITSTATUS(status) == 0 && head.state == kDone;
  out.image = std::move(image);
  out.partial = !ended || head.partial;
  return true;
}

int RunMetafileHelper(int argc, char** argv) {
  // Limits first, before a byte of the file is looked at; the parent's end ends the child too.
  // The start-up's own, tightened to the drawing's once it is over.
  const rlimit start{rlim_t(METAFILE_CHILD_START_CPU_SECONDS), rlim_t(METAFILE_CHILD_START_CPU_SECONDS + 1)};
  setrlimit(RLIMIT_CPU, &start);
  alarm(METAFILE_CHILD_WALL_SECONDS);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // One malloc arena: each further one reserves 64 MiB of address space.
  mallopt(M_ARENA_MAX, 1);
  const int minSide = argc > 1 ? std::atoi(argv[1]) : 0;
  struct stat st {};
  if (fstat(0, &st) != 0 || fstat(1, &st) != 0) return kExitSetup;
  auto* head = static_cast<SharedHead*>(mmap(nullptr, kPixelsAt, PROT_READ | PROT_WRITE, MAP_SHARED, 1, 0));
  if (head == MAP_FAILED) return kExitSetup;
  head->magic = kMagic;
  fstat(0, &st);
  const size_t size = size_t(st.st_size);
  const uint8_t* data =
      size ? static_cast<const uint8_t*>(mmap(nullptr, size, PROT_READ, MAP_PRIVATE, 0, 0)) : nullptr;
  if (data == MAP_FAILED) return kExitSetup;

  // The picture is all the parent wants: Qt's notes about the environment would only fill its log.
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int qtArgc = 1;
  QGuiApplication app(qtArgc, argv);
  WarmFonts();
  // Qt hands parts of big scalings to its thread pool and waits for them. A pool thread that
  // cannot start under the address-space limit would leave the drawing waiting for ever: one
  // thread, started now (its stack inside what the limit counts from) and never left to expire.
  QThreadPool* pool = QThreadPool::globalInstance();
  pool->setMaxThreadCount(1);
  pool->setExpiryTimeout(-1);
  QSemaphore started;
  pool->start([&started] { started.release(); });
  started.acquire();
  // The drawing's CPU time counts from here: a slow start-up (a cold font cache, an instrumented
  // build) takes nothing of it.
  BoundDrawingCpu();
  alarm(METAFILE_CHILD_WALL_SECONDS);
  if (kAddressLimit) {
    const uint64_t most = AddressSpace() + METAFILE_CHILD_MEMORY;
    const rlimit as{rlim_t(most), rlim_t(most)};
    setrlimit(RLIMIT_AS, &as);
  }

  // The picture is drawn where the parent reads it.
  const MetafilePixels pixels = [head](int width, int height) -> uint8_t* {
    const size_t bytes = kPixelsAt + size_t(width) * size_t(height) * 4;
    void* at = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, 1, 0);
    if (at == MAP_FAILED) return nullptr;
    auto* whole = static_cast<SharedHead*>(at);
    whole->width = uint32_t(width), whole->height = uint32_t(height);
    __atomic_store_n(&head->state, kDrawing, __ATOMIC_RELEASE);
    return static_cast<uint8_t*>(at) + kPixelsAt;
  };
  PictureResult result;
  if (!data || !DecodeMetafilePicture(data, size, minSide, result, pixels)) {
    std::snprintf(head->error, sizeof head->error, "%s", result.error.c_str());
    return kExitNoPicture;
  }
  head->partial = result.partial ? 1 : 0;
  __atomic_store_n(&head->state, kDone, __ATOMIC_RELEASE);
  return 0;
}

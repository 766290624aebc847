// A program that crashes on purpose under the crash guard, for the crash-dump tests.
// crash_child <dump folder> fault|raise|overflow|exiting
#include <signal.h>
#include <sys/mman.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "core/crashdump.h"
#include "core/softexit.h"

namespace {

std::atomic<DWORD> g_readError{1};

// Runs off the end of the thread's stack (the depth limit is never reached).
volatile long g_depthLimit = 1L << 40;

int Recurse(volatile char* previous, long depth) {
  volatile char frame[1024];
  frame[0] = previous ? previous[0] : 1;
  if (depth >= g_depthLimit) return frame[0];
  return Recurse(frame, depth + 1) + frame[1];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: crash_child <folder> fault|raise|overflow|exiting\n");
    return 2;
  }
  CrashHandlerSettings settings;
  settings.folder = CString::FromUtf8(argv[1]);
  settings.brand = u"Kestrin";
  settings.brandGroupA = TRUE;
  settings.readErrorSeen = &g_readError;
  if (!InstallCrashHandler(settings)) return 3;
  const char* mode = argv[2];
  if (std::strcmp(mode, "exiting") == 0) SoftExiting.store(TRUE);
  if (std::strcmp(mode, "raise") == 0 || std::strcmp(mode, "exiting") == 0) raise(SIGSEGV);
  if (std::strcmp(mode, "overflow") == 0) return Recurse(nullptr, 0);
  // A real fault at a known address: a page that may not be touched.
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  std::printf("%p\n", page);
  std::fflush(stdout);
  *static_cast<volatile int*>(page) = 1;
  return 0;
}

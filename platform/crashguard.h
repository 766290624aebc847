// The crash guard: handlers for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT that run on an
// alternate stack, post the user's crash-guard semaphore for watchers outside the program, and let a
// forked child write a dump of the crashed process while the handler waits for it a bounded
// time. Then the signal is raised again with its default action, so the process still ends
// as the system would end it.
//
// Dump file (".dmp"), little-endian: the 8 bytes "VNKDMP01", then records of u32 tag, u32
// length and length bytes, closed by a record of tag 0 and length 0:
//   1 crash:     u32 signal, i32 code, u64 faulting address, u32 pid, u32 thread id, u64 Unix time
//   2 registers: u32 architecture (1 x86-64, 2 aarch64, 0 other), then the general registers
//                as u64 in the order of the system's machine context
//   3 memory map text (/proc/self/maps, at most CRASH_MAPS_MAX_BYTES)
//   5 frames:    u64 return addresses of the faulting thread, innermost first
// No stack bytes are kept (tag 4 is retired): the stack holds the environment and pieces of the
// user's files, and a dump may be sent away.
#pragma once

#include <cstddef>
#include <string>

#include "platform/wintypes.h"

constexpr char CRASH_GUARD_NAME[] = "/VNK_Crash_{FC1A0E29-3523-4152-B110-3340363E5DE7}";
// The semaphore of this user: CRASH_GUARD_NAME, "-" and the uid. One shared by every user would
// belong to the first, and the others could not open it.
std::string CrashGuardName();
constexpr char CRASH_DUMP_MAGIC[] = "VNKDMP01";
constexpr DWORD CRASH_MAPS_MAX_BYTES = 128 * 1024;
constexpr DWORD CRASH_MAX_FRAMES = 64;
constexpr DWORD CRASH_WRITER_WAIT_MS = 10000;

enum : DWORD {
  CRASH_REC_END = 0,
  CRASH_REC_CRASH = 1,
  CRASH_REC_REGISTERS = 2,
  CRASH_REC_MAPS = 3,
  CRASH_REC_FRAMES = 5,
};

// Called inside the signal handler (async-signal-safe code only): fills path with the dump
// file to write, NUL-terminated within size bytes; false writes no dump.
using CrashDumpPathFn = bool (*)(char* path, size_t size);

// Installs the handlers once (a second call only replaces pathFn) and gives the calling thread
// its alternate stack. FALSE when a handler could not be installed.
BOOL InstallCrashGuard(CrashDumpPathFn pathFn);
// The program ends on purpose: the name of its crash guard goes, unless another process (another
// run of this user, a watcher) still has the guard open, as a named event goes with its last
// handle. The handle stays: a thread still running that crashes posts it unseen.
void ReleaseCrashGuard();
// Removes the named semaphore when no other process has it open: TRUE when it was removed.
BOOL RemoveUnusedSemaphore(const std::string& name);
// Gives the calling thread an alternate signal stack (kept until the thread ends), so that a
// stack overflow still reaches the handler. Threads the program starts call it first.
void InstallThreadAltStack();

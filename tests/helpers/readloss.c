/* Loaded with LD_PRELOAD, makes one file behave as a medium that goes away mid-copy: once
 * READLOSS_AFTER bytes of READLOSS_PATH were read, every later read of it fails with ENODEV.
 * With READLOSS_BAD_SECTOR (and no READLOSS_AFTER) it is a medium with one sector that does not
 * read, or READLOSS_BAD_COUNT sectors from it on: every read of it that covers one fails with EIO. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/uio.h>
#include <unistd.h>

static _Atomic long long budget = -1; /* bytes left; -1 until the first read sets it */

static int IsTarget(int fd) {
  const char* want = getenv("READLOSS_PATH");
  if (!want) return 0;
  char link[64], have[PATH_MAX], real[PATH_MAX];
  snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, have, sizeof(have) - 1);
  if (n <= 0) return 0;
  have[n] = 0;
  return realpath(want, real) && strcmp(have, real) == 0;
}

/* Whether a read of len bytes of fd at off may go on; 0 with errno ENODEV once the budget is
 * spent, EIO when it covers the bad sector. */
static int MayRead(int fd, size_t len, off_t off) {
  if (!IsTarget(fd)) return 1;
  const char* bad = getenv("READLOSS_BAD_SECTOR");
  if (bad) {
    const long long at = atoll(bad) * 512;
    const char* count = getenv("READLOSS_BAD_COUNT");
    const long long bytes = (count ? atoll(count) : 1) * 512;
    if (off < at + bytes && (long long)off + (long long)len > at) {
      errno = EIO;
      return 0;
    }
  }
  long long left = atomic_load(&budget);
  if (left < 0) {
    const char* after = getenv("READLOSS_AFTER");
    atomic_compare_exchange_strong(&budget, &left, after ? atoll(after) : bad ? LLONG_MAX : 0);
    left = atomic_load(&budget);
  }
  if ((long long)len > left) {
    atomic_store(&budget, 0);
    errno = ENODEV;
    return 0;
  }
  atomic_fetch_sub(&budget, (long long)len);
  return 1;
}

ssize_t pread(int fd, void* buf, size_t len, off_t off) {
  static ssize_t (*next)(int, void*, size_t, off_t);
  if (!next) next = (ssize_t(*)(int, void*, size_t, off_t))dlsym(RTLD_NEXT, "pread");
  return MayRead(fd, len, off) ? next(fd, buf, len, off) : -1;
}

ssize_t pread64(int fd, void* buf, size_t len, off_t off) {
  static ssize_t (*next)(int, void*, size_t, off_t);
  if (!next) next = (ssize_t(*)(int, void*, size_t, off_t))dlsym(RTLD_NEXT, "pread64");
  return MayRead(fd, len, off) ? next(fd, buf, len, off) : -1;
}

static size_t Total(const struct iovec* v, int n) {
  size_t total = 0;
  for (int i = 0; i < n; ++i) total += v[i].iov_len;
  return total;
}

ssize_t preadv2(int fd, const struct iovec* v, int n, off_t off, int flags) {
  static ssize_t (*next)(int, const struct iovec*, int, off_t, int);
  if (!next) next = (ssize_t(*)(int, const struct iovec*, int, off_t, int))dlsym(RTLD_NEXT, "preadv2");
  return MayRead(fd, Total(v, n), off) ? next(fd, v, n, off, flags) : -1;
}

ssize_t preadv64v2(int fd, const struct iovec* v, int n, off_t off, int flags) {
  static ssize_t (*next)(int, const struct iovec*, int, off_t, int);
  if (!next) next = (ssize_t(*)(int, const struct iovec*, int, off_t, int))dlsym(RTLD_NEXT, "preadv64v2");
  return MayRead(fd, Total(v, n), off) ? next(fd, v, n, off, flags) : -1;
}

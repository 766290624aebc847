/*
 * Keeps calling write() until every byte is out, retrying on EINTR; a write that returns zero
 * counts as failure.
 */
#include "platform/fdio.h"

#include <unistd.h>

#include <cerrno>

bool WriteAllToFd(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= size_t(n);
  }
  return true;
}

// Whole writes to a file descriptor.
#pragma once

#include <cstddef>

// Writes all size bytes, going on after a short write or a signal; false at the first error
// (errno tells it). Async-signal-safe: it only calls write().
bool WriteAllToFd(int fd, const void* data, size_t size);

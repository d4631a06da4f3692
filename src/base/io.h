// System reads that a signal cannot cut short.
#pragma once

#include <cstddef>
#include <sys/types.h>

namespace sxpak {

// read and pread, retried when interrupted: the count, 0 at the end, or -1
// on an error (errno tells which).
[[nodiscard]] ssize_t read_retry(int fd, void* buffer, size_t n);
[[nodiscard]] ssize_t pread_retry(int fd, void* buffer, size_t n, off_t offset);

// Reads until n bytes are in or the input ends: the count, or -1 on an error
// (errno; the bytes read before it are in the buffer but not counted).
[[nodiscard]] ssize_t read_full(int fd, void* buffer, size_t n);

}  // namespace sxpak

/*
 * Wraps read and pread so that a call cut short by a signal (EINTR) is simply made again, and
 * builds read_full on that retrying read by looping until n bytes have arrived or the input ends.
 */
#include "base/io.h"

#include <cerrno>
#include <unistd.h>

namespace sxpak {

ssize_t read_retry(int fd, void* buffer, size_t n) {
    ssize_t got;
    do got = read(fd, buffer, n);
    while (got < 0 && errno == EINTR);
    return got;
}

ssize_t pread_retry(int fd, void* buffer, size_t n, off_t offset) {
    ssize_t got;
    do got = pread(fd, buffer, n, offset);
    while (got < 0 && errno == EINTR);
    return got;
}

ssize_t read_full(int fd, void* buffer, size_t n) {
    size_t have = 0;
    while (have < n) {
        ssize_t got = read_retry(fd, static_cast<char*>(buffer) + have, n - have);
        if (got < 0) return -1;
        // The end of the input stops the loop with a short count: asking for 100 bytes when 60
        // remain gives 60, not an error.
        if (got == 0) break;
        have += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(have);
}

}  // namespace sxpak

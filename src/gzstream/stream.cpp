#include "gzstream/stream.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "base/diagnostics.h"
#include "base/io.h"

namespace sxpak {

StreamState stream;
InputProgress input_progress;

int fill_input_buffer() {
    stream.fill_count = 0;
    stream.read_position = 0;
    errno = 0;
    do {
        ssize_t got = read_retry(stream.input_fd, stream.input_buffer + stream.fill_count,
                                 input_buffer_capacity - static_cast<unsigned>(stream.fill_count));
        if (got == 0) break;
        if (got < 0) {
            stream.fill_count = 0;
            return -1;
        }
        stream.fill_count += static_cast<int>(got);
    } while (static_cast<unsigned>(stream.fill_count) < input_buffer_capacity);

    stream.input_byte_count += stream.fill_count;
    if (stream.fill_count > 0) report_input_read(stream.fill_count);
    return stream.fill_count;
}

int refill_input(int eof_allowed) {
    int got = fill_input_buffer();
    if (got < 0) input_failure();
    if (got == 0) {
        if (eof_allowed) return -1;
        errno = 0;
        input_failure();
    }
    stream.read_position = 1;
    return stream.input_buffer[0];
}

bool input_exhausted() {
    if (stream.read_position < static_cast<unsigned>(stream.fill_count)) return false;
    if (refill_input(1) == -1) return true;
    stream.read_position = 0;
    return false;
}

void write_fully(int fd, const void* buffer, size_t n) {
    auto* p = static_cast<const uint8_t*>(buffer);
    while (n > 0) {
        ssize_t done = write(fd, p, n);
        if (done == -1) {
            if (errno == EINTR) continue;
            output_failure();
        }
        p += done;
        n -= static_cast<size_t>(done);
    }
}

int64_t copy_descriptor(int in, int out, int64_t limit) {
    static uint8_t block[65536];
    int64_t copied = 0;
    while (limit < 0 || copied < limit) {
        size_t want = sizeof block;
        if (limit >= 0 && limit - copied < static_cast<int64_t>(want)) want = static_cast<size_t>(limit - copied);
        ssize_t got = read_retry(in, block, want);
        if (got < 0) return -1;
        if (got == 0) break;
        report_input_read(got);
        write_fully(out, block, static_cast<size_t>(got));
        copied += got;
    }
    return copied;
}

void fatal_stream_error(const char* message) {
    run_fatal_cleanups();   // a child still reading ends before the report
    fail("\n%s: %s: %s\n", diagnostics.program_name, stream.input_name, message);
}

void input_failure() {
    int saved = errno;
    fatal_stream_error(saved != 0 ? strerror(saved) : "unexpected end of file");
}

void (*output_failure_hook)(int error) = nullptr;

void output_failure() {
    int saved = errno;
    before_message();
    if (output_failure_hook != nullptr) output_failure_hook(saved);
    run_fatal_cleanups();
    fail("\n%s: %s: %s\n", diagnostics.program_name, stream.output_name, strerror(saved));
}

}  // namespace sxpak

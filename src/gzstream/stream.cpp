/*
 * Buffered reading, full writes, descriptor copying and the fatal exits, all working on a
 * StreamState the caller owns. fill_input_buffer does the raw reads. refill_input turns a read
 * error, or an end the caller did not allow, into input_failure, which does not return.
 * next_input_byte and input_exhausted are built on refill_input. Every read passes its size to
 * report_input_read, so a progress hook sees all input.
 */
#include "gzstream/stream.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "base/diagnostics.h"
#include "base/io.h"

namespace sxpak {

void stream_begin_input(StreamState& s, int fd, const char* name) {
    s.input_fd = fd;
    s.fill_count = 0;
    s.read_position = 0;
    s.input_byte_count = 0;
    s.output_byte_count = 0;
    s.member_count = 0;
    s.member_time = 0;
    s.header_length = 0;
    // -1 marks that no header has given a method yet; the snprintf cuts a name longer than
    // input_name.
    s.member_method = -1;
    snprintf(s.input_name, sizeof s.input_name, "%s", name);
}

int fill_input_buffer(StreamState& s) {
    s.fill_count = 0;
    s.read_position = 0;
    errno = 0;
    // Short reads are repeated until the buffer is full or read returns 0, e.g. a pipe giving 4096
    // bytes at a time fills the 32768-byte buffer in eight reads.
    do {
        ssize_t got = read_retry(s.input_fd, s.input_buffer + s.fill_count,
                                 input_buffer_capacity - static_cast<unsigned>(s.fill_count));
        if (got == 0) break;
        if (got < 0) {
            // Zeroed so that no byte of a failed fill is read afterwards.
            s.fill_count = 0;
            return -1;
        }
        s.fill_count += static_cast<int>(got);
    } while (static_cast<unsigned>(s.fill_count) < input_buffer_capacity);

    s.input_byte_count += s.fill_count;
    if (s.fill_count > 0) report_input_read(s, s.fill_count);
    return s.fill_count;
}

int refill_input(StreamState& s, int eof_allowed) {
    int got = fill_input_buffer(s);
    if (got < 0) input_failure(s);
    if (got == 0) {
        if (eof_allowed) return -1;
        // Cleared so that input_failure reports "unexpected end of file" rather than a stale
        // errno.
        errno = 0;
        input_failure(s);
    }
    // Position 1 because byte 0 is returned here as taken.
    s.read_position = 1;
    return s.input_buffer[0];
}

bool input_exhausted(StreamState& s) {
    if (s.read_position < static_cast<unsigned>(s.fill_count)) return false;
    if (refill_input(s, 1) == -1) return true;
    // Back to 0 so that the byte refill_input took stays available to the next reader.
    s.read_position = 0;
    return false;
}

void write_fully(StreamState& s, int fd, const void* buffer, size_t n) {
    auto* p = static_cast<const uint8_t*>(buffer);
    while (n > 0) {
        ssize_t done = write(fd, p, n);
        if (done == -1) {
            if (errno == EINTR) continue;
            output_failure(s);
        }
        // output_failure does not return, so done is not negative here.
        p += done;
        n -= static_cast<size_t>(done);
    }
}

int64_t copy_descriptor(StreamState& s, int in, int out, int64_t limit, uint32_t* crc_register) {
    uint8_t* block = s.copy_block;
    int64_t copied = 0;
    while (limit < 0 || copied < limit) {
        size_t want = sizeof s.copy_block;
        // The last read is cut to what the limit leaves, e.g. limit 100000 after 65536 copied
        // reads 34464.
        if (limit >= 0 && limit - copied < static_cast<int64_t>(want)) want = static_cast<size_t>(limit - copied);
        ssize_t got = read_retry(in, block, want);
        if (got < 0) return -1;
        if (got == 0) break;
        report_input_read(s, got);
        if (crc_register != nullptr) *crc_register = crc32_update(*crc_register, block, static_cast<size_t>(got));
        if (out >= 0) write_fully(s, out, block, static_cast<size_t>(got));
        copied += got;
    }
    return copied;
}

void fatal_stream_error(const StreamState& s, const char* message) {
    run_fatal_cleanups();   // a child still reading ends before the report
    fail("\n%s: %s: %s\n", diagnostics.program_name, s.input_name, message);
}

void input_failure(const StreamState& s) {
    // Saved before later calls can change errno.
    int saved = errno;
    fatal_stream_error(s, saved != 0 ? strerror(saved) : "unexpected end of file");
}

void output_failure(const StreamState& s) {
    int saved = errno;
    before_message();
    if (s.output_failure_hook != nullptr) s.output_failure_hook(saved);
    run_fatal_cleanups();
    fail("\n%s: %s: %s\n", diagnostics.program_name, s.output_name, strerror(saved));
}

uint32_t crc_feed(StreamState& s, const void* buffer, size_t n) {
    if (buffer == nullptr) {
        s.crc_register = 0xFFFFFFFFu;
        return 0;
    }
    s.crc_register = crc32_update(s.crc_register, buffer, n);
    return s.crc_register ^ 0xFFFFFFFFu;
}

}  // namespace sxpak

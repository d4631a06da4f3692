// Stream buffers of the gzip reader and writer, the CRC-32 register, the
// progress hooks and the fatal exits of the stream layer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/bytes.h"
#include "base/diagnostics.h"
#include "gzstream/crc32.h"

namespace sxpak {

constexpr unsigned input_buffer_capacity = 32768;   // what a fill may fetch
constexpr unsigned input_buffer_slack = 64;
constexpr unsigned output_buffer_capacity = 16384;  // a built member leaves in pieces of this size
constexpr unsigned output_buffer_slack = 2048;
constexpr unsigned stream_name_size = 1024;

struct StreamState {
    alignas(64) uint8_t input_buffer[input_buffer_capacity + input_buffer_slack];
    int fill_count;
    unsigned read_position;
    alignas(64) uint8_t output_buffer[output_buffer_capacity + output_buffer_slack];
    int64_t input_byte_count;
    int64_t output_byte_count;
    int input_fd;
    int output_fd;
    char input_name[stream_name_size];
    char output_name[stream_name_size];
    uint32_t crc_register = 0xFFFFFFFFu;
};

extern StreamState stream;

// Set by the driver while it shows a progress line: told the size of every
// input read. Null otherwise.
struct InputProgress {
    void (*count)(int64_t bytes) = nullptr;
};
extern InputProgress input_progress;

inline void report_input_read(int64_t bytes) {
    if (input_progress.count != nullptr) input_progress.count(bytes);
}

// Reads into the input buffer from its start until it is full or the input
// ends: the bytes read (fill count, read position 0), 0 at end of input, or
// -1 on a read error (errno tells which; bytes of this fill are dropped).
[[nodiscard]] int fill_input_buffer();

// Refills the input buffer and returns its first byte, or -1 at end of input
// when eof_allowed; otherwise end of input does not return. A read error
// never passes for the end: it does not return either.
int refill_input(int eof_allowed);

// Takes one input byte: from the buffer, else through refill_input(0).
inline int next_input_byte() {
    if (stream.read_position < static_cast<unsigned>(stream.fill_count))
        return stream.input_buffer[stream.read_position++];
    return refill_input(0);
}

// True when no input byte is left, neither buffered nor on the descriptor.
// A byte fetched to find out stays available to the next reader.
[[nodiscard]] bool input_exhausted();

// Writes all n bytes, retrying partial writes; a write error does not return.
void write_fully(int fd, const void* buffer, size_t n);

// Copies in to out until in ends or, when limit is not negative, limit bytes
// are copied, counting each read as input read: the bytes copied, or -1
// after a read error (errno). A write error takes output_failure.
[[nodiscard]] int64_t copy_descriptor(int in, int out, int64_t limit = -1);

// "\n%s: %s: %s\n" with program name, input name and message; exit status 1.
[[noreturn]] void fatal_stream_error(const char* message);
[[noreturn]] void input_failure();
[[noreturn]] void output_failure();

// When set, output_failure calls it first with the failed write's errno; a
// caller that can name the failure better reports it and does not return.
extern void (*output_failure_hook)(int error);

}  // namespace sxpak

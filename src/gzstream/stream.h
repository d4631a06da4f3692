// The gzip reader's and writer's state: buffers, CRC-32 register, what the
// member headers said, progress hooks, and the fatal exits of the stream
// layer. One StreamState is one run's stream; the driver owns it and hands
// it to every routine here, which keeps nothing of its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/bytes.h"
#include "base/diagnostics.h"
#include "inflate/inflate.h"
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

    // What the member headers read so far said.
    int member_count;        // headers read
    uint32_t member_time;    // MTIME of the last header that had one; written into built members
    int header_length;       // first member's header size plus its 8 trailer bytes
    int member_method = -1;  // CM of the last header read; -1 before it is known

    // Set by the driver while it shows a progress line: told the size of
    // every input read. Null otherwise.
    void (*count_input)(int64_t bytes) = nullptr;
    // When set, output_failure calls it first with the failed write's errno;
    // a caller that can name the failure better reports it and does not
    // return.
    void (*output_failure_hook)(int error) = nullptr;

    // The decoder's working storage and output window, and the errno of the
    // fill that found no input (for the message after the decoder has
    // delivered its output).
    Inflater inflater;
    alignas(64) uint8_t output_window[inflate_window_size + inflate_window_slack];
    int fill_errno;

    alignas(64) uint8_t copy_block[65536];  // copy_descriptor's
};

inline void report_input_read(StreamState& s, int64_t bytes) {
    if (s.count_input != nullptr) s.count_input(bytes);
}

// Starts reading a new input named name from fd: nothing buffered, no byte
// counted, no member header read and no date kept from an earlier input.
void stream_begin_input(StreamState& s, int fd, const char* name);

// Reads into the input buffer from its start until it is full or the input
// ends: the bytes read (fill count, read position 0), 0 at end of input, or
// -1 on a read error (errno tells which; bytes of this fill are dropped).
[[nodiscard]] int fill_input_buffer(StreamState& s);

// Refills the input buffer and returns its first byte, or -1 at end of input
// when eof_allowed; otherwise end of input does not return. A read error
// never passes for the end: it does not return either.
int refill_input(StreamState& s, int eof_allowed);

// Takes one input byte: from the buffer, else through refill_input(0).
inline int next_input_byte(StreamState& s) {
    if (s.read_position < static_cast<unsigned>(s.fill_count)) return s.input_buffer[s.read_position++];
    return refill_input(s, 0);
}

// True when no input byte is left, neither buffered nor on the descriptor.
// A byte fetched to find out stays available to the next reader.
[[nodiscard]] bool input_exhausted(StreamState& s);

// Writes all n bytes, retrying partial writes; a write error does not return.
void write_fully(StreamState& s, int fd, const void* buffer, size_t n);

// Copies in to out until in ends or, when limit is not negative, limit bytes
// are copied, counting each read as input read: the bytes copied, or -1
// after a read error (errno). A write error takes output_failure. An out
// below 0 only reads; a crc_register given is updated with the bytes read.
[[nodiscard]] int64_t copy_descriptor(StreamState& s, int in, int out, int64_t limit = -1,
                                      uint32_t* crc_register = nullptr);

// "\n%s: %s: %s\n" with program name, input name and message; exit status 1.
[[noreturn]] void fatal_stream_error(const StreamState& s, const char* message);
[[noreturn]] void input_failure(const StreamState& s);
[[noreturn]] void output_failure(const StreamState& s);

// With null: resets the stream's CRC register and returns 0. Otherwise feeds
// n bytes and returns the CRC-32 of everything fed since the reset.
uint32_t crc_feed(StreamState& s, const void* buffer, size_t n);

}  // namespace sxpak

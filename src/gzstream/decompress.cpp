/*
 * Decodes one gzip member whose header has already been read. Input comes through the stream's
 * input buffer, and output goes through a flush callback that feeds the CRC and counts the bytes.
 * flush_to_output also writes those bytes to output_fd, while flush_to_nothing discards them.
 * decode_member then reads the 8-byte trailer from where the inflater stopped and compares its CRC
 * and length. decompress_member makes every failure fatal, while check_member returns the outcome
 * for the caller to report with member_check_message.
 */
#include "gzstream/decompress.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "inflate/inflate.h"
#include "gzstream/member_header.h"

namespace sxpak {

namespace {

// Returns -1 both at end of input and on a read error; fill_errno tells them apart and is 0 at a
// plain end.
int refill_from_stream(InflateSource* source) {
    auto& s = *static_cast<StreamState*>(source->context);
    int got = fill_input_buffer(s);
    if (got <= 0) {
        s.fill_errno = got < 0 ? errno : 0;
        return -1;
    }
    source->data = s.input_buffer;
    source->position = 0;
    source->fill = static_cast<unsigned>(got);
    return 0;
}

void flush_to_output(InflateSink* sink, const uint8_t* data, size_t n) {
    auto& s = *static_cast<StreamState*>(sink->context);
    crc_feed(s, data, n);
    write_fully(s, s.output_fd, data, n);
    s.output_byte_count += static_cast<int64_t>(n);
}

void flush_to_nothing(InflateSink* sink, const uint8_t* data, size_t n) {
    auto& s = *static_cast<StreamState*>(sink->context);
    crc_feed(s, data, n);
    s.output_byte_count += static_cast<int64_t>(n);
}

// One trailer field; false at the end of the input or on a read error
// (fill_errno tells which).
bool trailer_le32(StreamState& s, InflateSource& source, uint32_t& value) {
    value = 0;
    for (int k = 0; k < 4; ++k) {
        // Trailer fields are little-endian; the buffer is refilled when the read position reaches
        // the bytes filled.
        if (s.read_position >= static_cast<unsigned>(s.fill_count) && refill_from_stream(&source) != 0) return false;
        value |= static_cast<uint32_t>(s.input_buffer[s.read_position++]) << (8 * k);
    }
    return true;
}

MemberCheck input_stopped(const StreamState& s) {
    return s.fill_errno != 0 ? MemberCheck::read_error : MemberCheck::input_ended;
}

// Decodes one member through flush and checks its trailer. Kept out of line:
// it runs once per member, and two inlined copies would grow the preamble.
using Flush = void (*)(InflateSink* sink, const uint8_t* data, size_t n);

// output_at_start is kept so that this member's own size can be derived after decoding.
[[gnu::noinline]] MemberCheck decode_member(StreamState& s, int input_fd, Flush flush) {
    s.input_fd = input_fd;
    s.fill_errno = 0;
    crc_feed(s, nullptr, 0);
    const int64_t output_at_start = s.output_byte_count;

    if (s.member_method != 8) fatal_stream_error(s, "internal error, invalid method");
    InflateSource source{s.input_buffer, s.read_position, static_cast<unsigned>(s.fill_count), refill_from_stream,
                         &s};
    // The position is clamped so that inflate never starts past the bytes actually buffered.
    if (source.position > source.fill) source.position = source.fill;
    InflateSink sink{s.output_window, flush, &s};
    int result = inflate_stream(s.inflater, source, sink);
    // Copied back so that the trailer is read from where the inflater stopped.
    s.read_position = source.position;
    if (result == inflate_input_ended) return input_stopped(s);
    if (result != inflate_ok) return MemberCheck::bad_data;

    uint32_t stored_crc = 0;
    uint32_t stored_length = 0;
    if (!trailer_le32(s, source, stored_crc) || !trailer_le32(s, source, stored_length)) return input_stopped(s);
    // A zero-length feed returns the CRC so far without changing it.
    if (stored_crc != crc_feed(s, s.output_window, 0)) return MemberCheck::crc_error;
    // The build writes the running total of all members so far; other
    // writers give each member's own size. Both are accepted.
    const auto running_total = static_cast<uint32_t>(s.output_byte_count);
    const auto member_size = static_cast<uint32_t>(s.output_byte_count - output_at_start);
    if (stored_length != running_total && stored_length != member_size) return MemberCheck::length_error;
    return MemberCheck::ok;
}

}  // namespace

const char* member_check_message(const StreamState& s, MemberCheck result) {
    switch (result) {
        case MemberCheck::ok: return "ok";
        // For a read error, the words come from the errno saved when the read failed.
        case MemberCheck::read_error: return strerror(s.fill_errno);
        case MemberCheck::bad_data: return inflate_message(inflate_bad_data);
        case MemberCheck::input_ended: return "unexpected end of file";
        case MemberCheck::crc_error: return "invalid compressed data--crc error";
        case MemberCheck::length_error: return "invalid compressed data--length error";
    }
    // Reached only for a value outside the enum.
    return "invalid compressed data--format violated";
}

int decompress_member(StreamState& s, int input_fd, int output_fd) {
    s.output_fd = output_fd;
    MemberCheck result = decode_member(s, input_fd, flush_to_output);
    // End of input and read errors go to input_failure, with errno set to the saved errno or to 0,
    // so it can tell them apart. Every other failure is reported below with the check's words.
    if (result == MemberCheck::input_ended || result == MemberCheck::read_error) {
        errno = result == MemberCheck::read_error ? s.fill_errno : 0;
        input_failure(s);
    }
    if (result != MemberCheck::ok) fatal_stream_error(s, member_check_message(s, result));
    return 0;
}

// Output is still fed to the CRC and counted, so the trailer check works without writing anything.
MemberCheck check_member(StreamState& s, int input_fd) { return decode_member(s, input_fd, flush_to_nothing); }

}  // namespace sxpak

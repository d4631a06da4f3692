#include "gzstream/decompress.h"

#include <cerrno>
#include <cstdint>

#include "inflate/inflate.h"
#include "gzstream/member_header.h"

namespace sxpak {

namespace {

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

uint32_t trailer_le32(StreamState& s) {
    uint32_t value = 0;
    for (int k = 0; k < 4; ++k) value |= static_cast<uint32_t>(next_input_byte(s)) << (8 * k);
    return value;
}

}  // namespace

int decompress_member(StreamState& s, int input_fd, int output_fd) {
    s.input_fd = input_fd;
    s.output_fd = output_fd;
    crc_feed(s, nullptr, 0);
    const int64_t output_at_start = s.output_byte_count;

    if (s.member_method != 8) fatal_stream_error(s, "internal error, invalid method");
    InflateSource source{s.input_buffer, s.read_position, static_cast<unsigned>(s.fill_count), refill_from_stream,
                         &s};
    if (source.position > source.fill) source.position = source.fill;
    InflateSink sink{s.output_window, flush_to_output, &s};
    int result = inflate_stream(s.inflater, source, sink);
    s.read_position = source.position;
    if (result == inflate_input_ended) {
        errno = s.fill_errno;
        input_failure(s);
    }
    if (result != inflate_ok) fatal_stream_error(s, inflate_message(result));

    uint32_t stored_crc = trailer_le32(s);
    uint32_t stored_length = trailer_le32(s);
    if (stored_crc != crc_feed(s, s.output_window, 0)) fatal_stream_error(s, "invalid compressed data--crc error");
    // The build writes the running total of all members so far; other
    // writers give each member's own size. Both are accepted.
    const auto running_total = static_cast<uint32_t>(s.output_byte_count);
    const auto member_size = static_cast<uint32_t>(s.output_byte_count - output_at_start);
    if (stored_length != running_total && stored_length != member_size)
        fatal_stream_error(s, "invalid compressed data--length error");
    return 0;
}

}  // namespace sxpak

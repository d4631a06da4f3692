#include "gzstream/decompress.h"

#include <cerrno>
#include <cstdint>

#include "deflate/inflate.h"
#include "gzstream/member_header.h"
#include "gzstream/stream.h"

namespace sxpak {

namespace {

// The decoder's working storage and output window: fixed, for the whole run.
Inflater inflater;
alignas(64) uint8_t output_window[inflate_window_size + inflate_window_slack];

// errno of the fill that found no input, for the message after the decoder
// has delivered its output.
int fill_errno;

int refill_from_stream(InflateSource* source) {
    int got = fill_input_buffer();
    if (got <= 0) {
        fill_errno = got < 0 ? errno : 0;
        return -1;
    }
    source->data = stream.input_buffer;
    source->position = 0;
    source->fill = static_cast<unsigned>(got);
    return 0;
}

void flush_to_output(InflateSink*, const uint8_t* data, size_t n) {
    crc_feed(data, n);
    write_fully(stream.output_fd, data, n);
    stream.output_byte_count += static_cast<int64_t>(n);
}

uint32_t trailer_le32() {
    uint32_t value = 0;
    for (int k = 0; k < 4; ++k) value |= static_cast<uint32_t>(next_input_byte()) << (8 * k);
    return value;
}

}  // namespace

int decompress_member(int input_fd, int output_fd) {
    stream.input_fd = input_fd;
    stream.output_fd = output_fd;
    crc_feed(nullptr, 0);
    const int64_t output_at_start = stream.output_byte_count;

    if (member_method != 8) fatal_stream_error("internal error, invalid method");
    InflateSource source{stream.input_buffer, stream.read_position, static_cast<unsigned>(stream.fill_count),
                         refill_from_stream, nullptr};
    if (source.position > source.fill) source.position = source.fill;
    InflateSink sink{output_window, flush_to_output, nullptr};
    int result = inflate_stream(inflater, source, sink);
    stream.read_position = source.position;
    if (result == inflate_input_ended) {
        errno = fill_errno;
        input_failure();
    }
    if (result != inflate_ok) fatal_stream_error(inflate_message(result));

    uint32_t stored_crc = trailer_le32();
    uint32_t stored_length = trailer_le32();
    if (stored_crc != crc_feed(output_window, 0)) fatal_stream_error("invalid compressed data--crc error");
    // The build writes the running total of all members so far; other
    // writers give each member's own size. Both are accepted.
    const auto running_total = static_cast<uint32_t>(stream.output_byte_count);
    const auto member_size = static_cast<uint32_t>(stream.output_byte_count - output_at_start);
    if (stored_length != running_total && stored_length != member_size)
        fatal_stream_error("invalid compressed data--length error");
    return 0;
}

}  // namespace sxpak

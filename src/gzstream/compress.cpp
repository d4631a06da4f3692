#include "gzstream/compress.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "base/diagnostics.h"
#include "deflate/bitwriter.h"
#include "deflate/compress_io.h"
#include "deflate/match.h"
#include "deflate/trees.h"
#include "gzstream/member_header.h"
#include "gzstream/stream.h"

namespace sxpak {

uint32_t member_crc = 0;

namespace {

static_assert(output_buffer_slack >= sink_slack);

// errno of the read that failed in the current member, 0 while none did.
int member_read_error = 0;

int read_for_engine(void*, uint8_t* buffer, unsigned size) { return read_input_block(buffer, size); }

void write_for_engine(void*, const uint8_t* data, unsigned n) {
    write_fully(stream.output_fd, data, n);
    stream.output_byte_count += n;
}

const ByteSource member_source = {read_for_engine, nullptr};

// Header, DEFLATE data and trailer go through the stream output buffer.
ByteSink member_sink;

void out_le32(uint32_t v) {
    for (int k = 0; k < 4; k++) sink_byte(member_sink, static_cast<uint8_t>(v >> (8 * k)));
}

}  // namespace

int read_input_block(uint8_t* buffer, unsigned size) {
    ssize_t got;
    do got = read(stream.input_fd, buffer, size);
    while (got == -1 && errno == EINTR);
    if (got == -1) {
        member_read_error = errno;
        return -1;
    }
    if (got == 0) return 0;
    member_crc = crc_feed(buffer, static_cast<size_t>(got));
    stream.input_byte_count += got;
    report_input_read(got);
    return static_cast<int>(got);
}

int compress_member(int input_fd, int output_fd, int level) {
    stream.input_fd = input_fd;
    stream.output_fd = output_fd;
    member_method = 8;
    member_read_error = 0;
    member_sink = {stream.output_buffer, output_buffer_capacity, 0, write_for_engine, nullptr};

    sink_byte(member_sink, 0x1f);
    sink_byte(member_sink, 0x8b);
    sink_byte(member_sink, 8);     // CM: deflate
    sink_byte(member_sink, 0x08);  // FLG: file name present
    out_le32(member_time);

    member_crc = crc_feed(nullptr, 0);
    uint16_t extra_flags = 0;
    bits_begin(member_sink, &member_source);
    trees_begin();
    if (match_begin(level, &extra_flags) != 0) fatal_stream_error("bad pack level");

    sink_byte(member_sink, static_cast<uint8_t>(extra_flags & 0xFF));  // XFL
    sink_byte(member_sink, 3);                                         // OS: Unix

    const char* name = stream.input_name;
    size_t name_length = strnlen(name, stream_name_size - 1);
    for (size_t k = 0; k < name_length; k++)
        if (stream.input_name[k] == '/') name = stream.input_name + k + 1;
    for (const char* p = name; p < stream.input_name + name_length; p++)
        sink_byte(member_sink, static_cast<uint8_t>(*p));
    sink_byte(member_sink, 0);

    compress_stream();

    out_le32(member_crc);
    out_le32(static_cast<uint32_t>(stream.input_byte_count));  // ISIZE is modulo 2^32
    sink_flush(member_sink);

    // The member stays well-formed with the bytes read before the error, but
    // the file is incomplete: say so and fail the build.
    if (member_read_error != 0) {
        before_message();
        fprintf(stderr, "%s: %s\n", stream.input_name, strerror(member_read_error));
        diagnostics.exit_status = 1;
    }
    return 0;
}

}  // namespace sxpak

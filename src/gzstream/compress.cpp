/*
 * Builds gzip members. deflate_member wraps the caller's source in a CountedSource, so each byte
 * the deflate engine pulls also updates the CRC register and the input count. It then writes the
 * header, the compressed data and the trailer into a ByteSink. compress_member_from drives it for
 * a stream, flushing the sink through write_for_engine to the stream's output descriptor and
 * adding the input size to the stream's running count. compress_member_parallel does the same for
 * a large file, holding it a few pieces at a time in a Feed buffer that the parallel engines
 * refill through feed_fill.
 */
#include "gzstream/compress.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unistd.h>

#include "base/diagnostics.h"
#include "base/io.h"
#include "deflate/deflater.h"
#include "gzstream/stream.h"
#include "lib/path.h"

namespace sxpak {

namespace {

static_assert(output_buffer_slack >= sink_slack);

// Passes read_retry's result through unchanged, so a negative value reaches read_counted as a read
// error; progress hears only of reads that delivered bytes.
int read_file(void* context, uint8_t* buffer, unsigned size) {
    auto* f = static_cast<FileSource*>(context);
    ssize_t got = read_retry(f->fd, buffer, size);
    if (got > 0 && f->progress != nullptr) report_input_read(*f->progress, got);
    return static_cast<int>(got);
}

// Feeds the CRC and the count of what the inner source delivers.
struct CountedSource {
    ByteSource source;
    const ByteSource* inner;
    uint32_t crc_register;
    MemberResult* result;
};

// A failed read stores errno in the result, or EIO when errno is 0, and returns -1. End of input
// returns 0 and leaves the CRC and count alone. Otherwise exactly the delivered bytes go into
// both.
int read_counted(void* context, uint8_t* buffer, unsigned size) {
    auto* c = static_cast<CountedSource*>(context);
    int got = c->inner->read(c->inner->context, buffer, size);
    if (got < 0) {
        c->result->read_error = errno != 0 ? errno : EIO;
        return -1;
    }
    if (got == 0) return 0;
    c->crc_register = crc32_update(c->crc_register, buffer, static_cast<size_t>(got));
    c->result->input_bytes += got;
    return got;
}

// Low byte first: 0x12345678 goes out as 78 56 34 12.
void out_le32(ByteSink& sink, uint32_t v) {
    for (int k = 0; k < 4; k++) sink_byte(sink, static_cast<uint8_t>(v >> (8 * k)));
}

// The sink's flush: every byte that reaches the descriptor is added to the stream's output count.
void write_for_engine(void* context, const uint8_t* data, unsigned n) {
    auto& s = *static_cast<StreamState*>(context);
    write_fully(s, s.output_fd, data, n);
    s.output_byte_count += n;
}

}  // namespace

void file_source_init(FileSource& f, int fd, StreamState* progress) { f = {{read_file, &f}, fd, progress}; }

namespace {

// The header is built in a local array and then pushed byte by byte. The array holds the 10 fixed
// bytes plus the name and its NUL. For example, the name "dir/a.txt" is stored as "a.txt" followed
// by 0.
void write_header(ByteSink& sink, const MemberParams& params) {
    // Header: magic, CM deflate, FLG file name, MTIME, XFL, OS Unix, then
    // the name after its last '/' and its NUL.
    uint8_t header[10 + stream_name_size];
    unsigned length = 0;
    for (uint8_t b : {uint8_t{0x1f}, uint8_t{0x8b}, uint8_t{8}, uint8_t{0x08}}) header[length++] = b;
    for (int k = 0; k < 4; k++) header[length++] = static_cast<uint8_t>(params.mtime >> (8 * k));
    header[length++] = level_at(params.level).extra_flags;
    header[length++] = 3;
    // strnlen caps the name at stream_name_size - 1 characters, so the name and its NUL always fit
    // in the array, even when params.name has no NUL within that span.
    std::string_view path(params.name, strnlen(params.name, stream_name_size - 1));
    for (char c : last_path_component(path)) header[length++] = static_cast<uint8_t>(c);
    header[length++] = 0;
    for (unsigned k = 0; k < length; k++) sink_byte(sink, header[k]);
}

// The register is kept uncomplemented, so the stored CRC is its complement. ISIZE is size_base
// plus this member's bytes: 1000 earlier bytes and 500 now give 1500.
void write_trailer(ByteSink& sink, const CountedSource& counted, const MemberParams& params) {
    out_le32(sink, ~counted.crc_register);
    out_le32(sink, params.size_base + static_cast<uint32_t>(counted.result->input_bytes));  // ISIZE is modulo 2^32
    sink_flush(sink);
}

}  // namespace

int deflate_member(Deflater& d, const ByteSource& source, ByteSink& sink, const MemberParams& params,
                   MemberResult& result) {
    // Reserving first means a lack of memory returns -1 before any header byte is written.
    if (!deflater_reserve(d, params.level)) return -1;
    result = {0, 0};
    // The source's context must point at counted itself, which exists only once it is constructed,
    // so it is set on the next line. counted must stay where it is while deflate_stream runs.
    CountedSource counted{{read_counted, nullptr}, &source, 0xFFFFFFFFu, &result};
    counted.source.context = &counted;
    write_header(sink, params);
    (void)deflate_stream(d, counted.source, sink, params.level);
    write_trailer(sink, counted, params);
    return 0;
}

namespace {

// The file in memory a few pieces at a time, read through the count.
struct Feed {
    uint8_t* buffer;
    uint64_t capacity;
    CountedSource counted;
};

// in.offset is the file position of buffer[0], and in.available is the position just past the last
// byte held. Bytes before keep_from (capped at available) are dropped by moving the rest to the
// front. Reads of at most 1 MiB then continue until want_until is reached, the input ends, or the
// buffer is full. Example: offset 0, available 3 MiB, keep_from 2 MiB: 1 MiB moves to the front
// and the offset becomes 2 MiB.
void feed_fill(void* context, PieceInput& in, uint64_t keep_from, uint64_t want_until) {
    auto* f = static_cast<Feed*>(context);
    uint64_t drop = (keep_from < in.available ? keep_from : in.available);
    if (drop > in.offset) {
        memmove(f->buffer, f->buffer + (drop - in.offset), in.available - drop);
        in.offset = drop;
    }
    while (!in.ended && in.available < want_until && in.available - in.offset < f->capacity) {
        uint64_t room = f->capacity - (in.available - in.offset);
        unsigned size = room < (1u << 20) ? static_cast<unsigned>(room) : 1u << 20;
        int got = f->counted.source.read(&f->counted, f->buffer + (in.available - in.offset), size);
        // Both end of input and a failed read end the feed; read_counted has already recorded a
        // failure's errno.
        if (got <= 0)
            in.ended = true;
        else
            in.available += static_cast<uint64_t>(got);
    }
}

}  // namespace

// Every early false return comes before any read or write: a prefix longer than the file, a buffer
// too small for the prefix, a failed allocation, or a failed reserve for an optimal level.
bool compress_member_parallel(const MemberTarget& target, Deflater& d, const LargeInput& input, int& read_error) {
    StreamState& s = *target.stream;
    const int level = target.level;
    const bool optimal = level_at(level).optimal;
    if (input.prefix_length > input.size) return false;
    unsigned threads = input.threads;
    if (optimal) {
        if (!deflater_reserve(d, level)) return false;
        threads = optimal_threads(input.size, threads);
    }
    Feed feed = {nullptr, optimal ? optimal_input_span() : parallel_input_span(), {}};
    if (feed.capacity < input.prefix_length) return false;
    feed.buffer = static_cast<uint8_t*>(malloc(feed.capacity));
    if (feed.buffer == nullptr) return false;
    MemberResult result = {0, 0};
    // feed is a local that stays in place, so the context can point straight at feed.counted.
    feed.counted = {{read_counted, &feed.counted}, input.rest, 0xFFFFFFFFu, &result};
    // The prefix was read before this call, so it is copied in and counted here as if it came
    // through the counted source. This keeps the trailer's CRC and ISIZE covering the whole file.
    memcpy(feed.buffer, input.prefix, input.prefix_length);
    feed.counted.crc_register = crc32_update(feed.counted.crc_register, input.prefix, input.prefix_length);
    result.input_bytes = input.prefix_length;
    PieceInput in = {feed.buffer, 0, input.prefix_length, false, &feed.counted.source};
    InputFeed input_feed = {feed_fill, &feed};
    ParallelPlan plan = {level, threads, input.piece_size, input.size, &input_feed};

    s.output_fd = target.output_fd;
    s.member_method = 8;
    ByteSink sink = {s.output_buffer, output_buffer_capacity, 0, write_for_engine, &s};
    // size_base is the stream's earlier input truncated to 32 bits, matching ISIZE's modulo 2^32.
    MemberParams params = {s.input_name, s.member_time, static_cast<uint32_t>(s.input_byte_count), level};
    // The header waits in the sink until the engine has taken the input.
    write_header(sink, params);
    if (optimal ? !optimal_parallel(d.optimal, in, plan, sink) : !deflate_parallel(d.lazy, in, plan, sink)) {
        free(feed.buffer);
        return false;
    }
    write_trailer(sink, feed.counted, params);
    free(feed.buffer);
    // The stream's input count grows only after the engine has succeeded and the trailer is
    // written.
    s.input_byte_count += result.input_bytes;
    read_error = result.read_error;
    return true;
}

int compress_member_from(StreamState& s, Deflater& d, const ByteSource& source, int output_fd, int level) {
    s.output_fd = output_fd;
    s.member_method = 8;
    // The one check below the options, for callers of this layer alone.
    if (level_lookup(level) == nullptr) fatal_stream_error(s, "bad pack level");

    ByteSink sink = {s.output_buffer, output_buffer_capacity, 0, write_for_engine, &s};
    MemberParams params = {s.input_name, s.member_time, static_cast<uint32_t>(s.input_byte_count), level};
    MemberResult result;
    // deflate_member fails only on memory, and it does so before writing anything.
    if (deflate_member(d, source, sink, params, result) != 0) fatal_stream_error(s, "out of memory");
    s.input_byte_count += result.input_bytes;
    return result.read_error;
}

}  // namespace sxpak

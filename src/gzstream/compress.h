// Writing one gzip member for one input file.
#pragma once

#include <cstdint>

#include "deflate/format/compress_io.h"
#include "gzstream/stream.h"

namespace sxpak {

struct Deflater;

// What a member depends on besides its input and the Deflater's window.
struct MemberParams {
    const char* name;    // as given; the part after its last '/' is stored
    uint32_t mtime;      // MTIME
    uint32_t size_base;  // input bytes of the members before it: ISIZE is the running total
    int level;
};

struct MemberResult {
    int64_t input_bytes;
    int read_error;  // errno of the read that failed, 0 if none did
};

// Reads and counts a descriptor for deflate_member. With progress set, every
// read is told to that stream's progress hook.
struct FileSource {
    ByteSource source;
    int fd;
    StreamState* progress;
};
void file_source_init(FileSource& f, int fd, StreamState* progress);

// Writes header, DEFLATE data and trailer into sink and flushes it. A read
// error ends the input: the member is completed from the bytes read and the
// error is left in result. The level is from 1 to 12. -1, with nothing
// written, when the level's memory cannot be had.
[[nodiscard]] int deflate_member(Deflater& d, const ByteSource& source, ByteSink& sink, const MemberParams& params,
                                 MemberResult& result);

// deflate_member from input_fd to output_fd through the stream's output
// buffer, named by its input name, counted into its byte counts. Returns 0,
// or the errno of a read error that cut the input short: the member is then
// complete with the bytes read, and the caller reports the error. A level
// outside 1 to 12 is a fatal stream error ("bad pack level"), and so is a
// lack of memory ("out of memory"), before any byte is written.
// The same from source, which reads the input (and reports its progress).
int compress_member_from(StreamState& s, Deflater& d, const ByteSource& source, int output_fd, int level = 9);

inline int compress_member(StreamState& s, Deflater& d, int input_fd, int output_fd, int level = 9) {
    FileSource file;
    file_source_init(file, input_fd, &s);
    return compress_member_from(s, d, file.source, output_fd, level);
}

// Where a member goes: the stream whose output buffer, names, time and byte
// counts it uses, the descriptor it is written to, and its level.
struct MemberTarget {
    StreamState* stream;
    int output_fd;
    int level;
};

// A large regular file: what was read of it already, the rest of it, its
// size, and the threads and piece size it is compressed with.
struct LargeInput {
    const uint8_t* prefix;
    unsigned prefix_length;
    const ByteSource* rest;
    uint64_t size;
    unsigned threads;
    uint64_t piece_size;
};

// compress_member_from for a large regular file on threads: the same bytes.
// false, with nothing written and nothing more read, when the file is too
// small to split or memory runs out. When it is done, read_error is set as
// compress_member_from's result.
[[nodiscard]] bool compress_member_parallel(const MemberTarget& target, Deflater& d, const LargeInput& input,
                                            int& read_error);

}  // namespace sxpak

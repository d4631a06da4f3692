/*
 * Parses a gzip member header from the stream's input buffer, refilling the buffer as needed. It
 * records in the stream the method, the member count, the time stamp, the stored name when the
 * options ask for it, and, for the first member, the header length. Every byte is read through
 * header_byte, which turns end of input or a read error into zeros and a status that stays set.
 * The parser therefore checks input_short only where a short value would matter, and cut_short
 * copies that status into the result.
 */
#include "gzstream/member_header.h"

#include <cerrno>
#include <cstring>

#include "gzstream/stream.h"
#include "lib/path.h"

namespace sxpak {

namespace {

// Bits of the FLG byte; with 0x02 set, a 16-bit part number follows the fixed header.
constexpr int flag_continuation = 0x02;
constexpr int flag_extra = 0x04;
constexpr int flag_name = 0x08;
constexpr int flag_comment = 0x10;

// The header being read. header_bytes counts the bytes it has taken rather
// than trusting the read position, which restarts when a long header
// crosses a refill of the input buffer. Once the input has ended (or failed),
// every further byte reads as 0 and short says why.
struct HeaderReader {
    StreamState& s;
    int header_bytes;
    HeaderStatus short_status;   // ok while the input lasts
    int error;
};

// Refills when the read position reaches the bytes filled. Only bytes actually taken are counted.
int header_byte(HeaderReader& reader) {
    if (reader.short_status != HeaderStatus::ok) return 0;
    StreamState& s = reader.s;
    if (s.read_position >= static_cast<unsigned>(s.fill_count)) {
        int got = fill_input_buffer(s);
        if (got <= 0) {
            reader.short_status = got < 0 ? HeaderStatus::read_error : HeaderStatus::truncated;
            reader.error = got < 0 ? errno : 0;
            return 0;
        }
    }
    ++reader.header_bytes;
    return s.input_buffer[s.read_position++];
}

bool input_short(const HeaderReader& reader) { return reader.short_status != HeaderStatus::ok; }

unsigned header_le16(HeaderReader& reader) {
    // The low byte is read in its own statement because the order in which the operands of | are
    // evaluated is unspecified.
    unsigned low = static_cast<unsigned>(header_byte(reader));
    return low | static_cast<unsigned>(header_byte(reader)) << 8;
}

// Stops at a NUL, and also once the input is short, since header_byte then returns 0.
void skip_text(HeaderReader& reader) {
    while (header_byte(reader) != 0) {
    }
}

HeaderResult cut_short(const HeaderReader& reader, HeaderResult result) {
    result.status = reader.short_status;
    result.error = reader.error;
    return result;
}

}  // namespace

const char* header_message(HeaderStatus status) {
    switch (status) {
        case HeaderStatus::ok: return "ok";
        case HeaderStatus::not_gzip: return "can only handle GZIP compression method";
        case HeaderStatus::unknown_method: return "unknown method %d -- get newer version of gzip";
        case HeaderStatus::name_too_large: return "corrupted input -- file name too large";
        case HeaderStatus::truncated: return "unexpected end of file";
        case HeaderStatus::read_error: return "read error";
    }
    return "";
}

HeaderResult read_member_header(StreamState& s, const HeaderOptions& options) {
    HeaderReader reader{s, 0, HeaderStatus::ok, 0};
    HeaderResult result;
    int id1 = header_byte(reader);
    int id2 = header_byte(reader);

    // The method is cleared and the member counted before any check, so a rejected header still
    // counts as a member.
    s.member_method = -1;
    ++s.member_count;
    s.header_length = 0;

    // Tested before the magic so that zeros from a short input are reported as truncation or a
    // read error, not as "not gzip".
    if (input_short(reader)) return cut_short(reader, result);
    if (id1 != 0x1f || (id2 != 0x8b && id2 != 0x9e)) {
        result.status = HeaderStatus::not_gzip;
        return result;
    }
    int method = header_byte(reader);
    if (input_short(reader)) return cut_short(reader, result);
    s.member_method = method;
    if (s.member_method != 8) {
        result.status = HeaderStatus::unknown_method;
        return result;
    }
    int flags = header_byte(reader);

    uint32_t stamp = 0;
    for (int k = 0; k < 4; ++k) stamp |= static_cast<uint32_t>(header_byte(reader)) << (8 * k);
    header_byte(reader);   // XFL
    header_byte(reader);   // OS
    if (input_short(reader)) return cut_short(reader, result);
    // A zero stamp leaves the stream's time unchanged.
    if (stamp != 0) s.member_time = stamp;

    // A short input here yields 0s; it is caught by a later input_short check.
    if (flags & flag_continuation) result.part = static_cast<int>(header_le16(reader));
    if (flags & flag_extra) {
        unsigned length = header_le16(reader);
        if (input_short(reader)) return cut_short(reader, result);
        result.extra_length = static_cast<int>(length);
        while (length-- > 0 && !input_short(reader)) header_byte(reader);
    }
    if (flags & flag_name) {
        // The name is kept only with keep_name, and after the first member only with every_name as
        // well; otherwise it is skipped.
        if (!options.keep_name || (s.member_count > 1 && !options.every_name)) {
            skip_text(reader);
        } else {
            char* name = s.output_name;
            for (unsigned at = 0;;) {
                char c = static_cast<char>(header_byte(reader));
                if (input_short(reader)) return cut_short(reader, result);
                name[at++] = c;
                if (c == '\0') break;
                // A name that fills stream_name_size bytes without its NUL is cut and rejected, so
                // it never overruns output_name.
                if (at >= stream_name_size) {
                    name[stream_name_size - 1] = '\0';
                    result.status = HeaderStatus::name_too_large;
                    return result;
                }
            }
            // Only the last component is kept, so that "%o" never names a
            // file outside the directory the archive is unpacked in.
            const char* last = last_path_component(name);
            memmove(name, last, strlen(last) + 1);
        }
    }
    if (flags & flag_comment) skip_text(reader);
    if (input_short(reader)) return cut_short(reader, result);

    // Only the first member records this length: its header bytes plus the 8 trailer bytes. It
    // stays 0 for later members because it was reset above.
    if (s.member_count == 1) s.header_length = reader.header_bytes + 8;
    return result;
}

}  // namespace sxpak

#include "gzstream/member_header.h"

#include <cerrno>
#include <cstring>

#include "gzstream/stream.h"
#include "lib/path.h"

namespace sxpak {

int member_count = 0;
uint32_t member_time = 0;
int header_length = 0;
int member_method = -1;

namespace {

constexpr int flag_continuation = 0x02;
constexpr int flag_extra = 0x04;
constexpr int flag_name = 0x08;
constexpr int flag_comment = 0x10;

// The header being read. header_bytes counts the bytes it has taken rather
// than trusting the read position, which restarts when a long header
// crosses a refill of the input buffer. Once the input has ended (or failed),
// every further byte reads as 0 and short says why.
struct HeaderReader {
    int header_bytes;
    HeaderStatus short_status;   // ok while the input lasts
    int error;
} reader;

int header_byte() {
    if (reader.short_status != HeaderStatus::ok) return 0;
    if (stream.read_position >= static_cast<unsigned>(stream.fill_count)) {
        int got = fill_input_buffer();
        if (got <= 0) {
            reader.short_status = got < 0 ? HeaderStatus::read_error : HeaderStatus::truncated;
            reader.error = got < 0 ? errno : 0;
            return 0;
        }
    }
    ++reader.header_bytes;
    return stream.input_buffer[stream.read_position++];
}

bool input_short() { return reader.short_status != HeaderStatus::ok; }

unsigned header_le16() {
    unsigned low = static_cast<unsigned>(header_byte());
    return low | static_cast<unsigned>(header_byte()) << 8;
}

void skip_text() {
    while (header_byte() != 0) {
    }
}

HeaderResult cut_short(HeaderResult result) {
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

HeaderResult read_member_header(const HeaderOptions& options) {
    reader = HeaderReader{0, HeaderStatus::ok, 0};
    HeaderResult result;
    int id1 = header_byte();
    int id2 = header_byte();

    member_method = -1;
    ++member_count;
    header_length = 0;

    if (input_short()) return cut_short(result);
    if (id1 != 0x1f || (id2 != 0x8b && id2 != 0x9e)) {
        result.status = HeaderStatus::not_gzip;
        return result;
    }
    int method = header_byte();
    if (input_short()) return cut_short(result);
    member_method = method;
    if (member_method != 8) {
        result.status = HeaderStatus::unknown_method;
        return result;
    }
    int flags = header_byte();

    uint32_t stamp = 0;
    for (int k = 0; k < 4; ++k) stamp |= static_cast<uint32_t>(header_byte()) << (8 * k);
    header_byte();   // XFL
    header_byte();   // OS
    if (input_short()) return cut_short(result);
    if (stamp != 0) member_time = stamp;

    if (flags & flag_continuation) result.part = static_cast<int>(header_le16());
    if (flags & flag_extra) {
        unsigned length = header_le16();
        if (input_short()) return cut_short(result);
        result.extra_length = static_cast<int>(length);
        while (length-- > 0 && !input_short()) header_byte();
    }
    if (flags & flag_name) {
        if (!options.keep_name || member_count > 1) {
            skip_text();
        } else {
            char* name = stream.output_name;
            for (unsigned at = 0;;) {
                char c = static_cast<char>(header_byte());
                if (input_short()) return cut_short(result);
                name[at++] = c;
                if (c == '\0') break;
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
    if (flags & flag_comment) skip_text();
    if (input_short()) return cut_short(result);

    if (member_count == 1) header_length = reader.header_bytes + 8;
    return result;
}

}  // namespace sxpak

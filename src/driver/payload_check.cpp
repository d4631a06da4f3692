#include "driver/payload_check.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "base/diagnostics.h"
#include "driver/container.h"
#include "driver/extraction.h"
#include "driver/progress.h"
#include "driver/settings.h"
#include "gzstream/decompress.h"
#include "gzstream/member_header.h"
#include "gzstream/stream.h"
#include "lib/escape.h"

namespace sxpak {

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// An archive path comes from the command line or the archive's own name:
// its control bytes are shown, not sent.
struct ShownPath {
    char text[escaped_size(stream_name_size - 1)];
};

const char* shown(const char* path, ShownPath& out) { return escape_text(path, out.text, sizeof out.text); }

void report_damage(const char* archive_path, const char* fault) {
    if (fault != nullptr) report("\n%s: %s: %s\n", diagnostics.program_name, archive_path, fault);
    ShownPath path;
    report("%s: the archive is damaged; nothing was unpacked\n", shown(archive_path, path));
}

// The words for a member header that is not where a member should start;
// null when it has been reported already. A read error does not return.
const char* header_fault(const HeaderResult& header) {
    switch (header.status) {
        case HeaderStatus::ok: return nullptr;
        case HeaderStatus::not_gzip:
        case HeaderStatus::unknown_method: report_header_refusal(header); return nullptr;
        case HeaderStatus::name_too_large: return header_message(header.status);
        case HeaderStatus::truncated: return "unexpected end of file";
        case HeaderStatus::read_error: break;
    }
    errno = header.error;
    input_failure(stream);
}

// Every member from the one whose header has been read to the end of the
// payload; false when one is damaged (reported). The stream is then taken
// back to the first member's data, its header read again.
bool members_intact(const char* archive_path, int fd, const HeaderOptions& options) {
    progress_begin_file(fd, settings.payload_offset);
    MemberCheck result = check_member(stream, fd);
    bool header_refused = false;
    const char* fault = nullptr;
    while (result == MemberCheck::ok && !input_exhausted(stream)) {
        HeaderResult header = read_member_header(stream, options);
        if (header.status != HeaderStatus::ok) {
            header_refused = true;
            fault = header_fault(header);
            break;
        }
        result = check_member(stream, fd);
    }
    progress_end();
    if (result != MemberCheck::ok) fault = member_check_message(result);
    if (result == MemberCheck::ok && !header_refused) {
        if (lseek(fd, settings.payload_offset, SEEK_SET) < 0) input_failure(stream);
        stream_begin_input(stream, fd, archive_path);
        HeaderResult again = read_member_header(stream, options);
        if (again.status == HeaderStatus::ok) return true;
        fault = header_fault(again);   // the file changed under the run
    }
    report_damage(archive_path, fault);
    return false;
}

// The archive's RAWCHECK item: 1 read into stored, 0 none, -1 malformed.
int stored_raw_check(RawSum& stored) {
    if (feature_find(archive_features(), raw_check_key) == nullptr) return 0;
    std::string_view value;
    bool read = feature_value(archive_features(), raw_check_key, value) &&
                parse_raw_check(value.data(), value.size(), stored);
    return read ? 1 : -1;
}

// The raw payload against its RAWCHECK item: 1 intact, 0 no item, -1
// damaged (reported). The descriptor is left at the payload's start.
int raw_payload_intact(const char* archive_path, int fd) {
    RawSum stored;
    RawSum seen;
    int found = stored_raw_check(stored);
    const char* fault = "malformed RAWCHECK item";
    if (found > 0) {
        progress_begin_file(fd, settings.payload_offset);
        if (copy_summed(fd, -1, seen) < 0 || lseek(fd, settings.payload_offset, SEEK_SET) < 0)
            input_failure(stream);
        progress_end();
        fault = raw_sum_fault(stored, seen);
    }
    if (found == 0 || fault == nullptr) return found;
    report_damage(archive_path, fault);
    return -1;
}

}  // namespace

uint32_t raw_sum_crc(const RawSum& sum) { return sum.crc_register ^ 0xFFFFFFFFu; }

void format_raw_check(const RawSum& sum, char* out, size_t capacity) {
    snprintf(out, capacity, "%s=%08" PRIx32 ":%" PRId64, raw_check_key, raw_sum_crc(sum), sum.length);
}

bool parse_raw_check(const char* text, size_t length, RawSum& out) {
    // 8 hex digits, ':', then up to 19 decimal digits, which fit 64 bits.
    if (length < 10 || length > 28 || text[8] != ':') return false;
    uint64_t crc = 0;
    uint64_t bytes = 0;
    for (size_t i = 0; i < length; ++i) {
        int digit = hex_digit(text[i]);
        if (i == 8) continue;
        if (digit < 0 || (i > 8 && digit > 9)) return false;
        if (i < 8) crc = crc << 4 | static_cast<uint64_t>(digit);
        else bytes = bytes * 10 + static_cast<uint64_t>(digit);
    }
    if (bytes > static_cast<uint64_t>(INT64_MAX)) return false;
    out.crc_register = static_cast<uint32_t>(crc) ^ 0xFFFFFFFFu;
    out.length = static_cast<int64_t>(bytes);
    return true;
}

const char* raw_sum_fault(const RawSum& stored, const RawSum& seen) {
    if (stored.length != seen.length) return "invalid raw data--length error";
    if (stored.crc_register != seen.crc_register) return "invalid raw data--crc error";
    return nullptr;
}

int64_t copy_raw_checked(int in, int out) {
    RawSum seen;
    int64_t copied = copy_summed(in, out, seen);
    RawSum stored;
    // A malformed item is refused by the check before; --no-check passes it over.
    const char* fault = copied >= 0 && stored_raw_check(stored) > 0 ? raw_sum_fault(stored, seen) : nullptr;
    if (fault != nullptr) fatal_stream_error(stream, fault);
    return copied;
}

bool raw_build_sum(char* const* operands, int count, const int* opened, RawSum& sum) {
    // Only regular files were left open by the operands' check.
    for (int i = 0; i < count; ++i) {
        struct stat info;
        if (opened[i] < 0 && (stat(operands[i], &info) != 0 || !S_ISREG(info.st_mode))) {
            report("%s: %s: not a regular file, so it cannot be read twice: the archive will have no check\n",
                   diagnostics.program_name, operands[i]);
            return false;
        }
    }
    for (int i = 0; i < count; ++i) {
        int fd = opened[i] >= 0 ? opened[i] : open(operands[i], O_RDONLY);
        if (fd < 0) fail("%s: %s\n", operands[i], strerror(errno));
        progress_begin_file(fd, 0);
        if (copy_summed(fd, -1, sum) < 0 || lseek(fd, 0, SEEK_SET) != 0) fail("%s: %s\n", operands[i], strerror(errno));
        progress_end();
        if (opened[i] < 0) close(fd);
    }
    return true;
}

int check_payload(const char* archive_path, int fd, bool raw, const HeaderOptions& options) {
    int found = raw ? raw_payload_intact(archive_path, fd) : members_intact(archive_path, fd, options) ? 1 : -1;
    if (found < 0 || settings.payload_check != PayloadCheck::only) return found < 0 ? -1 : 0;
    ShownPath path;
    if (found == 0) {
        report("%s: the archive has no check: its raw payload was built from a pipe or by an earlier version\n",
               shown(archive_path, path));
    } else {
        report("%s: the archive is intact\n", shown(archive_path, path));
    }
    return 0;
}

}  // namespace sxpak

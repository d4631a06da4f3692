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
#include "base/io.h"
#include "driver/container.h"
#include "driver/extraction.h"
#include "driver/progress.h"
#include "driver/settings.h"
#include "gzstream/crc32.h"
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

// The raw payload against its RAWCHECK item: 1 intact, 0 no item, -1
// damaged (reported). The descriptor is left at the payload's start.
int raw_payload_intact(const char* archive_path, int fd) {
    if (feature_find(archive_features(), raw_check_key) == nullptr) return 0;
    std::string_view value;
    RawSum stored;
    if (!feature_value(archive_features(), raw_check_key, value) || !parse_raw_check(value.data(), value.size(), stored)) {
        report_damage(archive_path, "malformed RAWCHECK item");
        return -1;
    }
    struct stat info;
    if (fstat(fd, &info) != 0) input_failure(stream);
    RawSum seen;
    // A payload of another length is not read through.
    const char* fault = info.st_size - settings.payload_offset != stored.length ? "invalid raw data--length error" : nullptr;
    if (fault == nullptr) {
        progress_begin_file(fd, settings.payload_offset);
        for (;;) {
            ssize_t got = read_retry(fd, stream.copy_block, sizeof stream.copy_block);
            if (got < 0) input_failure(stream);
            if (got == 0) break;
            report_input_read(stream, got);
            raw_sum_add(seen, stream.copy_block, static_cast<size_t>(got));
        }
        progress_end();
        if (lseek(fd, settings.payload_offset, SEEK_SET) < 0) input_failure(stream);
        fault = raw_sum_fault(stored, seen);
    }
    if (fault == nullptr) return 1;
    report_damage(archive_path, fault);
    return -1;
}

}  // namespace

void raw_sum_add(RawSum& sum, const void* data, size_t n) {
    sum.crc_register = crc32_update(sum.crc_register, data, n);
    sum.length += static_cast<int64_t>(n);
}

uint32_t raw_sum_crc(const RawSum& sum) { return sum.crc_register ^ 0xFFFFFFFFu; }

void format_raw_check(const RawSum& sum, char* out, size_t capacity) {
    snprintf(out, capacity, "%s=%08" PRIx32 ":%" PRId64, raw_check_key, raw_sum_crc(sum), sum.length);
}

bool parse_raw_check(const char* text, size_t length, RawSum& out) {
    if (length < 10 || text[8] != ':') return false;
    uint32_t crc = 0;
    for (size_t i = 0; i < 8; ++i) {
        int digit = hex_digit(text[i]);
        if (digit < 0) return false;
        crc = crc << 4 | static_cast<uint32_t>(digit);
    }
    int64_t bytes = 0;
    for (size_t i = 9; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9' || bytes > (INT64_MAX - 9) / 10) return false;
        bytes = bytes * 10 + (text[i] - '0');
    }
    out.crc_register = crc ^ 0xFFFFFFFFu;
    out.length = bytes;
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
    std::string_view value;
    RawSum stored;
    // A malformed item is refused by the check before; --no-check skips it.
    if (copied < 0 || !feature_value(archive_features(), raw_check_key, value) ||
        !parse_raw_check(value.data(), value.size(), stored))
        return copied;
    const char* fault = raw_sum_fault(stored, seen);
    if (fault != nullptr) fatal_stream_error(stream, fault);
    return copied;
}

bool raw_build_sum(char* const* operands, int count, const int* opened, RawSum& sum) {
    for (int i = 0; i < count; ++i) {
        struct stat info;
        bool regular = opened[i] >= 0 ? fstat(opened[i], &info) == 0 && S_ISREG(info.st_mode)
                                      : stat(operands[i], &info) == 0 && S_ISREG(info.st_mode);
        if (!regular) {
            report("%s: %s: not a regular file, so it cannot be read twice: the archive will have no check\n",
                   diagnostics.program_name, operands[i]);
            return false;
        }
    }
    for (int i = 0; i < count; ++i) {
        int fd = opened[i] >= 0 ? opened[i] : open(operands[i], O_RDONLY);
        if (fd < 0) fail("%s: %s\n", operands[i], strerror(errno));
        progress_begin_file(fd, 0);
        for (off_t at = 0;;) {
            ssize_t got = pread_retry(fd, stream.copy_block, sizeof stream.copy_block, at);
            if (got < 0) fail("%s: %s\n", operands[i], strerror(errno));
            if (got == 0) break;
            report_input_read(stream, got);
            raw_sum_add(sum, stream.copy_block, static_cast<size_t>(got));
            at += got;
        }
        progress_end();
        if (opened[i] < 0) close(fd);
    }
    return true;
}

int64_t copy_summed(int in, int out, RawSum& sum) {
    int64_t copied = 0;
    for (;;) {
        ssize_t got = read_retry(in, stream.copy_block, sizeof stream.copy_block);
        if (got < 0) return -1;
        if (got == 0) return copied;
        report_input_read(stream, got);
        raw_sum_add(sum, stream.copy_block, static_cast<size_t>(got));
        write_fully(stream, out, stream.copy_block, static_cast<size_t>(got));
        copied += got;
    }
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

#include "driver/extract/payload_check.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "base/diagnostics.h"
#include "driver/common/container.h"
#include "driver/common/member_notes.h"
#include "driver/common/raw_check.h"
#include "driver/common/progress.h"
#include "driver/common/settings.h"
#include "gzstream/decompress.h"
#include "gzstream/member_header.h"
#include "gzstream/stream.h"
#include "lib/escape.h"

namespace sxpak {

namespace {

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
const char* header_fault(StreamState& s, const HeaderResult& header) {
    switch (header.status) {
        case HeaderStatus::ok: return nullptr;
        case HeaderStatus::not_gzip:
        case HeaderStatus::unknown_method: report_header_refusal(s, header); return nullptr;
        case HeaderStatus::name_too_large: return header_message(header.status);
        case HeaderStatus::truncated: return "unexpected end of file";
        case HeaderStatus::read_error: break;
    }
    errno = header.error;
    input_failure(s);
}

// Every member from the one whose header has been read to the end of the
// payload; false when one is damaged (reported). The stream is then taken
// back to the first member's data, its header read again.
bool members_intact(StreamState& s, const char* archive_path, int fd, const HeaderOptions& options) {
    progress_begin_file(fd, payload_offset);
    MemberCheck result = check_member(s, fd);
    bool header_refused = false;
    const char* fault = nullptr;
    while (result == MemberCheck::ok && !input_exhausted(s)) {
        HeaderResult header = read_member_header(s, options);
        if (header.status != HeaderStatus::ok) {
            header_refused = true;
            fault = header_fault(s, header);
            break;
        }
        result = check_member(s, fd);
    }
    progress_end();
    if (result == MemberCheck::read_error) {
        errno = s.fill_errno;
        input_failure(s);
    }
    if (result != MemberCheck::ok) fault = member_check_message(s, result);
    if (result == MemberCheck::ok && !header_refused) {
        if (lseek(fd, payload_offset, SEEK_SET) < 0) input_failure(s);
        stream_begin_input(s, fd, archive_path);
        HeaderResult again = read_member_header(s, options);
        if (again.status == HeaderStatus::ok) return true;
        fault = header_fault(s, again);   // the file changed under the run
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
int raw_payload_intact(StreamState& s, const char* archive_path, int fd) {
    RawSum stored;
    RawSum seen;
    int found = stored_raw_check(stored);
    const char* fault = "malformed RAWCHECK item";
    if (found > 0) {
        progress_begin_file(fd, payload_offset);
        if (copy_summed(s, fd, -1, seen) < 0 || lseek(fd, payload_offset, SEEK_SET) < 0)
            input_failure(s);
        progress_end();
        fault = raw_sum_fault(stored, seen);
    }
    if (found == 0 || fault == nullptr) return found;
    report_damage(archive_path, fault);
    return -1;
}

}  // namespace

int64_t copy_raw_checked(StreamState& s, int in, int out) {
    RawSum seen;
    int64_t copied = copy_summed(s, in, out, seen);
    RawSum stored;
    // A malformed item is refused by the check before; --no-check passes it over.
    const char* fault = copied >= 0 && stored_raw_check(stored) > 0 ? raw_sum_fault(stored, seen) : nullptr;
    if (fault != nullptr) fatal_stream_error(s, fault);
    return copied;
}

int check_payload(StreamState& s, const char* archive_path, int fd, bool raw, const HeaderOptions& options) {
    int found = raw ? raw_payload_intact(s, archive_path, fd) : members_intact(s, archive_path, fd, options) ? 1 : -1;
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

#include "driver/listing.h"

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "driver/container.h"
#include "driver/extraction.h"
#include "driver/settings.h"
#include "gzstream/member_header.h"
#include "gzstream/stream.h"
#include "lib/escape.h"

namespace sxpak {

namespace {

// DEFLATE codes every symbol in at least one bit and a match copies at most
// 258 bytes, so one byte of compressed data yields at most 1032 bytes.
constexpr int64_t max_expansion = 1032;
// The shortest DEFLATE stream (one fixed block holding only its end code).
constexpr int64_t min_deflate_bytes = 2;
constexpr int64_t trailer_bytes = 8;

// Header strings and stored names come from the archive: every control byte
// is shown as an escape, so nothing can move the cursor or hide a line.
void print_field(const char* label, const char* text) {
    static char escaped[escaped_size(header_string_size)];
    printf("%s%s\n", label, escape_text(text, escaped, sizeof escaped));
}

void report_truncated(const char* path, int64_t length, int64_t needed) {
    report("%s: truncated archive: payload of %" PRId64 " bytes, at least %" PRId64 " needed\n", path,
           length, needed);
}

void print_heading() {
    if (!settings.list_heading_due) return;
    settings.list_heading_due = 0;
    if (settings.verbose_output) printf("method  crc     date  time  ");
    printf("compressed  uncompr. ratio uncompressed_name\n");
}

void print_statistics(int64_t compressed, uint32_t crc, uint32_t size_field) {
    print_heading();
    int64_t uncompressed = size_field;
    if (settings.verbose_output) {
        time_t stamp = static_cast<time_t>(stream.member_time);
        const char* text = ctime(&stamp);
        char date[13] = "";
        if (text != nullptr && strlen(text) >= 16) {
            memcpy(date, text + 4, 12);
            date[12] = '\0';
        }
        printf("%5s %08lx %11s ", "defla", static_cast<unsigned long>(crc), date);
    }
    printf("%9" PRId64 " %9" PRId64 " ", compressed, uncompressed);

    int64_t header_bytes = stream.header_length;
    if (size_field == 0xFFFFFFFFu) compressed = uncompressed = header_bytes = 0;  // size unknown
    print_ratio(uncompressed - (compressed - header_bytes), uncompressed, stdout);
    static char escaped[escaped_size(stream_name_size)];
    printf(" %s\n", escape_text(stream.output_name, escaped, sizeof escaped));
}

// Lists one archive; title, when not null, is printed first, after a blank
// line when separate. Everything is checked before the first line is
// printed, so a bad archive prints nothing on standard output.
int list_block(const char* path, const char* title, bool separate) {
    int fd = locate_payload(path);
    if (fd < 0) {
        if (fd == payload_no_magic) report("%s: unable to find preamble magic value\n", path);
        diagnostics.exit_status = 1;
        return -1;
    }
    auto refused = [&] {
        diagnostics.exit_status = 1;
        close(fd);
        return -1;
    };

    // Every archive is listed from a clean state: nothing read ahead from
    // the previous one, its first member counts as a first member, and no
    // date or name stays from an earlier archive.
    stream_begin_input(stream, fd, path);
    stream.output_fd = STDOUT_FILENO;
    snprintf(stream.output_name, sizeof stream.output_name, "stdout");

    bool raw = payload_is_raw(fd);
    int64_t compressed = 0;
    unsigned char trailer[8] = {};
    if (!raw) {
        struct stat info;
        if (fstat(fd, &info) != 0) {
            report("%s: %s\n", path, strerror(errno));
            return refused();
        }
        compressed = info.st_size - settings.payload_offset;
        if (compressed < 0) compressed = 0;   // cut while it was being read

        // The header is read as an extraction reads it, but a damaged one
        // fails this archive only: a listing goes on to the next.
        HeaderResult header = read_member_header(stream, {true});
        switch (header.status) {
            case HeaderStatus::ok:
                if (settings.verbose_output) report_header_notes(header);
                break;
            case HeaderStatus::not_gzip:
            case HeaderStatus::unknown_method: report_header_refusal(header); return refused();
            case HeaderStatus::truncated:
                // The header runs past the end: it needs at least one more byte.
                report_truncated(path, compressed, compressed + 1 + min_deflate_bytes + trailer_bytes);
                return refused();
            case HeaderStatus::name_too_large:
                report("\n%s: %s: %s\n", diagnostics.program_name, path, header_message(header.status));
                return refused();
            case HeaderStatus::read_error:
                report("%s: %s\n", path, strerror(header.error));
                return refused();
        }
        int64_t header_end = stream.header_length - trailer_bytes;
        int64_t needed = header_end + min_deflate_bytes + trailer_bytes;
        if (compressed < needed) {
            report_truncated(path, compressed, needed);
            return refused();
        }
        read_archive_trailer(fd, trailer);
        uint32_t size_field = load_le32(trailer + 4);
        if (size_field != 0xFFFFFFFFu) {
            int64_t deflate_bytes = (static_cast<int64_t>(size_field) + max_expansion - 1) / max_expansion;
            if (deflate_bytes > min_deflate_bytes) needed = header_end + deflate_bytes + trailer_bytes;
            if (compressed < needed) {
                report_truncated(path, compressed, needed);
                return refused();
            }
        }
    }

    if (separate) printf("\n");
    if (title != nullptr) {
        static char escaped[escaped_size(stream_name_size)];
        printf("%s:\n", escape_text(title, escaped, sizeof escaped));
    }
    if (archive_header.feature_list[0] != '\0') print_field("Feature: ", archive_header.feature_list);
    print_field("Comment: ", archive_header.comment);
    print_field("    Run: ", archive_header.run_command);
    print_field("Extract: ", archive_header.extract_command[0] != '\0' ? archive_header.extract_command
                                                                      : "cat > %p/%o");
    if (raw) {
        printf("Statistics unavailable because data was not compressed\n");
    } else {
        print_statistics(compressed, load_le32(trailer), load_le32(trailer + 4));
    }
    close(fd);
    return 0;
}

// Whatever was printed must have reached standard output.
void check_written() {
    if (fflush(stdout) == 0 && !ferror(stdout)) return;
    int saved = errno;
    fail("%s: stdout: %s\n", diagnostics.program_name, strerror(saved != 0 ? saved : EIO));
}

}  // namespace

void print_ratio(int64_t numerator, int64_t denominator, FILE* out) {
    int64_t r;
    if (denominator == 0) {
        r = 0;
    } else if (denominator <= 2147482) {
        r = numerator * 1000 / denominator;
    } else {
        r = numerator / (denominator / 1000);
    }
    if (r < 0) {
        putc('-', out);
        r = -r;
    } else {
        putc(' ', out);
    }
    fprintf(out, "%2" PRId64 ".%1" PRId64 "%%", r / 10, r % 10);
}

int list_archives(const char* const* paths, int count) {
    // A closed standard output would be taken by the archive's descriptor.
    if (fcntl(STDOUT_FILENO, F_GETFD) == -1) {
        report("%s: stdout: %s\n", diagnostics.program_name, strerror(errno));
        return 1;
    }
    bool printed = false;
    for (int i = 0; i < count; ++i) {
        const char* title = count > 1 ? paths[i] : nullptr;
        // Blocks are separated by a blank line; a bad archive prints none.
        if (list_block(paths[i], title, printed) == 0) printed = true;
        check_written();
    }
    return diagnostics.exit_status != 0 ? 1 : 0;
}

}  // namespace sxpak

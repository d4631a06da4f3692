#include "driver/list/listing.h"

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "driver/common/container.h"
#include "driver/common/member_notes.h"
#include "driver/common/settings.h"
#include "gzstream/decompress.h"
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

// One listing of one or more archives, through one stream.
struct Listing {
    StreamState& s;
    bool heading_due = true;   // the heading comes before the first statistics line
};

// Header strings and stored names come from the archive: every control byte
// is shown as an escape, so nothing can move the cursor or hide a line.
void print_field(const char* label, const char* text) {
    static char escaped[escaped_size(header_string_size)];
    printf("%s%s\n", label, escape_text(text, escaped, sizeof escaped));
}

// The trailer's figures cannot be true of what the file holds.
void report_truncated(const char* path, int64_t length, int64_t needed) {
    report("%s: the archive looks truncated or damaged: payload of %" PRId64 " bytes, at least %" PRId64
           " needed\n", path, length, needed);
}

// A member header the listing cannot go past; false after reporting it.
bool header_accepted(const StreamState& s, const HeaderResult& header, const char* path, int64_t compressed) {
    switch (header.status) {
        case HeaderStatus::ok:
            if (settings.verbose_output) report_header_notes(s, header);
            return true;
        case HeaderStatus::not_gzip:
        case HeaderStatus::unknown_method: report_header_refusal(s, header); return false;
        case HeaderStatus::truncated:
            // The header runs past the end: it needs at least one more byte.
            report_truncated(path, compressed, compressed + 1 + min_deflate_bytes + trailer_bytes);
            return false;
        case HeaderStatus::name_too_large:
            report("\n%s: %s: %s\n", diagnostics.program_name, path, header_message(header.status));
            return false;
        case HeaderStatus::read_error:
            report("%s: %s\n", path, strerror(header.error));
            return false;
    }
    return false;
}

void print_heading(Listing& listing) {
    if (!listing.heading_due) return;
    listing.heading_due = false;
    if (settings.verbose_output) printf("method  crc     date  time  ");
    printf("compressed  uncompr. ratio uncompressed_name\n");
}

// Method, CRC and date, in front of a verbose statistics line.
void print_member_details(FILE* out, uint32_t crc, uint32_t member_time) {
    time_t stamp = static_cast<time_t>(member_time);
    const char* text = ctime(&stamp);
    char date[13] = "";
    if (text != nullptr && strlen(text) >= 16) {
        memcpy(date, text + 4, 12);
        date[12] = '\0';
    }
    fprintf(out, "%5s %08lx %11s ", "defla", static_cast<unsigned long>(crc), date);
}

void print_statistics(Listing& listing, int64_t compressed, uint32_t crc, uint32_t size_field) {
    const StreamState& s = listing.s;
    print_heading(listing);
    int64_t uncompressed = size_field;
    if (settings.verbose_output) print_member_details(stdout, crc, s.member_time);
    printf("%9" PRId64 " %9" PRId64 " ", compressed, uncompressed);

    int64_t header_bytes = s.header_length;
    if (size_field == 0xFFFFFFFFu) compressed = uncompressed = header_bytes = 0;  // size unknown
    print_ratio(uncompressed - (compressed - header_bytes), uncompressed, stdout);
    static char escaped[escaped_size(stream_name_size)];
    printf(" %s\n", escape_text(s.output_name, escaped, sizeof escaped));
}

// Bytes of the payload the stream has taken so far.
int64_t payload_taken(const StreamState& s) {
    return s.input_byte_count - (s.fill_count - static_cast<int64_t>(s.read_position));
}

struct MemberTotals {
    int count = 0;
    int64_t compressed = 0;
    int64_t uncompressed = 0;
    int64_t deflate_bytes = 0;
};

void print_member(const StreamState& s, FILE* out, const MemberTotals& member, uint32_t crc) {
    print_member_details(out, crc, s.member_time);
    fprintf(out, "%9" PRId64 " %9" PRId64 " ", member.compressed, member.uncompressed);
    print_ratio(member.uncompressed - member.deflate_bytes, member.uncompressed, out);
    static char escaped[escaped_size(stream_name_size)];
    fprintf(out, " %s\n", escape_text(s.output_name, escaped, sizeof escaped));
}

// The verbose listing of a compressed payload whose first header has just
// been read: every member decoded and checked (CRC-32 and length), one line
// each to out and, for several, a total line. False (reported) at the first
// member that cannot be listed.
bool list_members(StreamState& s, const char* path, int64_t payload_length, FILE* out) {
    MemberTotals totals;
    int64_t start = 0;
    for (;;) {
        int64_t header_end = payload_taken(s);
        int64_t before = s.output_byte_count;
        MemberCheck check = check_member(s, s.input_fd);
        if (check != MemberCheck::ok) {
            report("\n%s: %s: %s\n", diagnostics.program_name, path, member_check_message(s, check));
            return false;
        }
        uint32_t crc = crc_feed(s, s.output_window, 0);
        MemberTotals member;
        member.compressed = payload_taken(s) - start;
        member.uncompressed = s.output_byte_count - before;
        member.deflate_bytes = payload_taken(s) - trailer_bytes - header_end;
        print_member(s, out, member, crc);
        ++totals.count;
        totals.compressed += member.compressed;
        totals.uncompressed += member.uncompressed;
        totals.deflate_bytes += member.deflate_bytes;
        if (input_exhausted(s)) break;
        // What one member's header says is not the next one's.
        start = payload_taken(s);
        s.member_time = 0;
        snprintf(s.output_name, sizeof s.output_name, "stdout");
        HeaderOptions options;
        options.every_name = true;
        if (!header_accepted(s, read_member_header(s, options), path, payload_length)) return false;
    }
    if (totals.count > 1) {
        fprintf(out, "%28s%9" PRId64 " %9" PRId64 " ", "", totals.compressed, totals.uncompressed);
        print_ratio(totals.uncompressed - totals.deflate_bytes, totals.uncompressed, out);
        fprintf(out, " (totals)\n");
    }
    return true;
}

// What the statistics of a compressed payload are made of.
struct PayloadFigures {
    int64_t compressed = 0;             // the whole payload's length
    unsigned char trailer[8] = {};      // the last member's CRC-32 and size field
    char* member_lines = nullptr;       // the verbose listing's member lines
    size_t member_lines_size = 0;
};

// Reads the first member header and the trailer, and with -v every member;
// false (reported) when the figures cannot be listed.
bool read_payload_figures(StreamState& s, int fd, const char* path, PayloadFigures& figures) {
    struct stat info;
    if (fstat(fd, &info) != 0) {
        report("%s: %s\n", path, strerror(errno));
        return false;
    }
    int64_t compressed = info.st_size - payload_offset;
    if (compressed < 0) compressed = 0;   // cut while it was being read
    figures.compressed = compressed;

    // The header is read as an extraction reads it, but a damaged one
    // fails this archive only: a listing goes on to the next.
    if (!header_accepted(s, read_member_header(s, {true}), path, compressed)) return false;
    int64_t header_end = s.header_length - trailer_bytes;
    int64_t needed = header_end + min_deflate_bytes + trailer_bytes;
    if (compressed < needed) {
        report_truncated(path, compressed, needed);
        return false;
    }
    off_t reading_at = lseek(fd, 0, SEEK_CUR);
    read_archive_trailer(fd, figures.trailer);
    uint32_t size_field = load_le32(figures.trailer + 4);
    if (size_field != 0xFFFFFFFFu) {
        int64_t deflate_bytes = (static_cast<int64_t>(size_field) + max_expansion - 1) / max_expansion;
        if (deflate_bytes > min_deflate_bytes) needed = header_end + deflate_bytes + trailer_bytes;
        if (compressed < needed) {
            report_truncated(path, compressed, needed);
            return false;
        }
    }
    if (!settings.verbose_output) return true;

    // The member lines are kept until every member has passed, so that a
    // bad archive prints nothing on standard output.
    if (reading_at < 0 || lseek(fd, reading_at, SEEK_SET) < 0) {
        report("%s: %s\n", path, strerror(errno));
        return false;
    }
    FILE* lines = open_memstream(&figures.member_lines, &figures.member_lines_size);
    if (lines == nullptr) {
        report("%s: out of memory\n", diagnostics.program_name);
        return false;
    }
    bool listed = list_members(s, path, compressed, lines);
    if (fclose(lines) != 0) listed = false;
    if (!listed) {
        free(figures.member_lines);
        figures.member_lines = nullptr;
    }
    return listed;
}

// Lists one archive; title, when not null, is printed first, after a blank
// line when separate. Everything is checked before the first line is
// printed, so a bad archive prints nothing on standard output.
int list_block(Listing& listing, const char* path, const char* title, bool separate) {
    StreamState& s = listing.s;
    int fd = locate_payload(path);
    if (fd < 0) {
        if (fd == payload_no_magic) report("%s: unable to find preamble magic value\n", path);
        diagnostics.exit_status = 1;
        return -1;
    }

    // Every archive is listed from a clean state: nothing read ahead from
    // the previous one, its first member counts as a first member, and no
    // date or name stays from an earlier archive.
    stream_begin_input(s, fd, path);
    s.output_fd = STDOUT_FILENO;
    snprintf(s.output_name, sizeof s.output_name, "stdout");

    bool raw = payload_is_raw(fd);
    PayloadFigures figures;
    if (!raw && !read_payload_figures(s, fd, path, figures)) {
        diagnostics.exit_status = 1;
        close(fd);
        return -1;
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
    } else if (figures.member_lines != nullptr) {
        print_heading(listing);
        fwrite(figures.member_lines, 1, figures.member_lines_size, stdout);
        free(figures.member_lines);
    } else {
        print_statistics(listing, figures.compressed, load_le32(figures.trailer), load_le32(figures.trailer + 4));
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

int list_archives(StreamState& s, const char* const* paths, int count) {
    // A closed standard output would be taken by the archive's descriptor.
    if (fcntl(STDOUT_FILENO, F_GETFD) == -1) {
        report("%s: stdout: %s\n", diagnostics.program_name, strerror(errno));
        return 1;
    }
    Listing listing{s};
    bool printed = false;
    for (int i = 0; i < count; ++i) {
        const char* title = count > 1 ? paths[i] : nullptr;
        // Blocks are separated by a blank line; a bad archive prints none.
        if (list_block(listing, paths[i], title, printed) == 0) printed = true;
        check_written();
    }
    return diagnostics.exit_status != 0 ? 1 : 0;
}

}  // namespace sxpak

// The input is two archive files: a two-byte little-endian length, the first
// archive of that length, and the second archive in the rest. They are listed
// as -l does, with standard output captured:
// - the listing never passes a control byte of an archive to the terminal;
// - the second archive's block is what a listing of it alone shows: nothing
//   carries over from the first;
// - the stored commands expand within their bounds, and the quoted form of
//   %o reads back, by the shell's rules, as the stored name itself.
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/diagnostics.h"
#include "driver/common/container.h"
#include "driver/extract/commands.h"
#include "driver/list/listing.h"
#include "driver/common/settings.h"
#include "gzstream/member_header.h"
#include "gzstream/stream.h"

namespace sxpak {
extern jmp_buf* fuzz_exit_point;
}

namespace {

char first_path[] = "/tmp/sxpak-listing-fuzz-XXXXXX";
char second_path[] = "/tmp/sxpak-listing-fuzz-XXXXXX";
int listing_fd = -1;   // memfd that stands in for standard output

const std::string heading_end = "compressed  uncompr. ratio uncompressed_name\n";

void remove_archives() {
    unlink(first_path);
    unlink(second_path);
}

void set_up() {
    for (char* path : {first_path, second_path}) {
        int fd = mkstemp(path);
        if (fd < 0 || fchmod(fd, 0700) != 0) abort();
        close(fd);
    }
    atexit(remove_archives);
    listing_fd = memfd_create("listing", 0);
    if (listing_fd < 0 || dup2(listing_fd, STDOUT_FILENO) != STDOUT_FILENO) abort();
}

void write_file(const char* path, const uint8_t* data, size_t size) {
    int fd = open(path, O_WRONLY | O_TRUNC);
    if (fd < 0 || (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size))) abort();
    close(fd);
}

// The state a new process starts with.
void fresh_state() {
    using namespace sxpak;
    memset(&archive_header, 0, sizeof archive_header);
    payload_offset = 0;
    diagnostics.exit_status = 0;  // each listing starts its own stream
}

// Lists the archives and returns what reached standard output.
std::string listing_of(const char* const* paths, int count) {
    fflush(stdout);
    if (ftruncate(listing_fd, 0) != 0 || lseek(listing_fd, 0, SEEK_SET) != 0) abort();

    // The descriptor a listing opens; closed here if a fatal exit leaves it open.
    int next_fd = dup(0);
    if (next_fd < 0) abort();
    close(next_fd);
    jmp_buf fatal;
    sxpak::fuzz_exit_point = &fatal;
    int status = 1;
    if (setjmp(fatal) == 0) {
        status = sxpak::list_archives(sxpak::stream, paths, count);
    } else if (fcntl(next_fd, F_GETFD) != -1) {
        close(next_fd);
    }
    sxpak::fuzz_exit_point = nullptr;
    if (status != 0 && status != 1) abort();

    fflush(stdout);
    struct stat info;
    if (fstat(listing_fd, &info) != 0) abort();
    std::string text(static_cast<size_t>(info.st_size), '\0');
    if (pread(listing_fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) abort();
    for (unsigned char c : text)
        if ((c < 0x20 && c != '\n') || c == 0x7f) abort();
    return text;
}

// The block without the heading line, which only the first statistics line
// of a run gets.
std::string without_heading(std::string block) {
    size_t heading = block.find(heading_end);
    if (heading == std::string::npos) return block;
    size_t line_start = block.rfind('\n', heading);
    line_start = line_start == std::string::npos ? 0 : line_start + 1;
    block.erase(line_start, heading + heading_end.size() - line_start);
    return block;
}

void check_expansion(const char* template_text) {
    char* text = sxpak::expand_command(template_text, sxpak::stream.output_name);
    if (text == nullptr) return;   // too long: refused and reported
    if (strnlen(text, 2048) >= 2048) abort();
    if (strchr(template_text, '%') == nullptr && strcmp(text, template_text) != 0) abort();
    free(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace sxpak;
    if (listing_fd < 0) set_up();
    if (size < 2) return 0;
    size_t first_size = data[0] | static_cast<size_t>(data[1]) << 8;
    if (first_size > size - 2) first_size = size - 2;
    write_file(first_path, data + 2, first_size);
    write_file(second_path, data + 2 + first_size, size - 2 - first_size);
    parsed_settings.verbose_output = data[0] & 1;

    fresh_state();
    const char* second_only[] = {second_path};
    std::string alone = listing_of(second_only, 1);
    std::string stored_name = stream.output_name;

    fresh_state();
    const char* both[] = {first_path, second_path};
    std::string listing = listing_of(both, 2);
    std::string title = std::string(second_path) + ":\n";
    size_t at = listing.compare(0, title.size(), title) == 0 ? 0 : listing.find("\n\n" + title);
    if (alone.empty()) {
        if (at != std::string::npos) abort();
    } else {
        if (at == std::string::npos) abort();
        at += at == 0 ? title.size() : 2 + title.size();
        if (without_heading(listing.substr(at)) != without_heading(alone)) abort();
        if (stream.output_name != stored_name) abort();
    }

    // The stored name, if the listing took one, is what %o expands to.
    if (memchr(stream.output_name, '\0', sizeof stream.output_name) == nullptr) abort();
    for (const char* stored : {archive_header.run_command, archive_header.extract_command}) {
        check_expansion(stored);
    }
    char* name = expand_command("%o", stream.output_name);
    if (name != nullptr) {
        if (strcmp(name, stream.output_name) != 0) abort();
        free(name);
    }
    return 0;
}

// The input is a whole archive file. It is listed as -l does, with standard
// output captured: the listing must not pass a single control byte of the
// archive's strings to the terminal. Then its stored commands are expanded as
// a run would expand them, and the quoted form of %o must read back, by the
// shell's rules, as the name itself.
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
#include "driver/container.h"
#include "driver/extraction.h"
#include "driver/listing.h"
#include "driver/settings.h"
#include "gzstream/stream.h"

namespace sxpak {
extern jmp_buf* fuzz_exit_point;
}

namespace {

char archive_path[] = "/tmp/sxpak-listing-fuzz-XXXXXX";
int listing_fd = -1;   // memfd that stands in for standard output

void remove_archive() { unlink(archive_path); }

void set_up() {
    int fd = mkstemp(archive_path);
    if (fd < 0 || fchmod(fd, 0700) != 0) abort();
    close(fd);
    atexit(remove_archive);
    listing_fd = memfd_create("listing", 0);
    if (listing_fd < 0 || dup2(listing_fd, STDOUT_FILENO) != STDOUT_FILENO) abort();
}

// What the shell makes of a word built from '...' runs and \' escapes.
bool unquote(const char* word, std::string* out) {
    out->clear();
    for (const char* p = word; *p != '\0';) {
        if (*p == '\'') {
            const char* close = strchr(p + 1, '\'');
            if (close == nullptr) return false;
            out->append(p + 1, close);
            p = close + 1;
        } else if (p[0] == '\\' && p[1] == '\'') {
            out->push_back('\'');
            p += 2;
        } else {
            return false;   // anything unquoted would be seen by the shell
        }
    }
    return true;
}

void check_expansion(const char* template_text, int quoted) {
    char* text = sxpak::expand_command(template_text, quoted);
    if (text == nullptr) return;   // too long: refused and reported
    size_t length = strnlen(text, 2048);
    if (length >= 2048) abort();
    if (strchr(template_text, '%') == nullptr && strcmp(text, template_text) != 0) abort();
    free(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace sxpak;
    if (listing_fd < 0) set_up();
    int fd = open(archive_path, O_WRONLY | O_TRUNC);
    if (fd < 0 || (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size))) abort();
    close(fd);

    fflush(stdout);
    if (ftruncate(listing_fd, 0) != 0 || lseek(listing_fd, 0, SEEK_SET) != 0) abort();
    memset(&archive_header, 0, sizeof archive_header);
    settings.verbose_output = size > 0 && (data[size - 1] & 1);
    settings.list_heading_due = 1;
    diagnostics.exit_status = 0;

    // The descriptor the listing will open, closed here if a fatal exit
    // leaves it open.
    int next_fd = dup(0);
    if (next_fd < 0) abort();
    close(next_fd);
    const char* paths[] = {archive_path};
    jmp_buf fatal;
    fuzz_exit_point = &fatal;
    int status = 1;
    if (setjmp(fatal) == 0) {
        status = list_archives(paths, 1);
    } else if (fcntl(next_fd, F_GETFD) != -1) {
        close(next_fd);
    }
    fuzz_exit_point = nullptr;
    if (status != 0 && status != 1) abort();

    fflush(stdout);
    struct stat info;
    if (fstat(listing_fd, &info) != 0) abort();
    std::string listing(static_cast<size_t>(info.st_size), '\0');
    if (pread(listing_fd, listing.data(), listing.size(), 0) != static_cast<ssize_t>(listing.size())) abort();
    for (unsigned char c : listing)
        if ((c < 0x20 && c != '\n') || c == 0x7f) abort();

    // The stored name, if the listing took one, is what %o expands to.
    if (memchr(stream.output_name, '\0', sizeof stream.output_name) == nullptr) abort();
    for (const char* stored : {archive_header.run_command, archive_header.extract_command}) {
        check_expansion(stored, 0);
        check_expansion(stored, 1);
    }
    char* quoted = expand_command("%o", 1);
    if (quoted != nullptr) {
        std::string word;
        if (!unquote(quoted, &word) || word != stream.output_name) abort();
        free(quoted);
    }
    return 0;
}

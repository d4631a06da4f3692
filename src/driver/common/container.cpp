#include "driver/common/container.h"

#include <cerrno>
#include <initializer_list>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/diagnostics.h"
#include "base/io.h"
#include "driver/common/settings.h"
#include "gzstream/stream.h"

namespace sxpak {

ArchiveHeader archive_header;
int64_t payload_offset = 0;

namespace {

char executable_path[path_buffer_size];
unsigned char magic_bytes[magic_length];
const char* program_name_pointer = nullptr;

bool is_executable_file(const char* path) {
    struct stat info;
    return stat(path, &info) == 0 && S_ISREG(info.st_mode) && access(path, X_OK) == 0;
}

constexpr off_t scan_read_error = -2;

// Reads fd from its start to the end of the magic; the offset just past the
// magic, -1 when the file has none, or scan_read_error (errno kept).
off_t scan_for_magic(int fd) {
    const unsigned char* magic = preamble_magic();
    static unsigned char block[8192];
    int matched = 0;
    off_t read_start = 0;
    for (;;) {
        ssize_t got = read_retry(fd, block, sizeof block - 1);
        if (got < 0) return scan_read_error;
        if (got == 0) return -1;
        for (ssize_t i = 0; i < got; ++i) {
            if (block[i] == magic[matched]) {
                if (++matched == magic_length) return read_start + i + 1;
            } else {
                // The breaking byte may itself start the magic.
                matched = block[i] == magic[0] ? 1 : 0;
            }
        }
        read_start += got;
    }
}

// The file to copy as the preamble: path itself when it exists (it must be
// an executable file), else a name without a slash found on PATH.
int resolve_preamble(const char* path, char* out, size_t capacity) {
    struct stat info;
    const char* found = nullptr;
    if (stat(path, &info) == 0) {
        if (!S_ISREG(info.st_mode) || access(path, X_OK) != 0) {
            report("%s: not an executable file, so it cannot be the preamble\n", path);
            return -1;
        }
        found = path;
    } else if (strchr(path, '/') == nullptr) {
        found = find_executable(path);
    }
    if (found == nullptr || strlen(found) >= capacity) {
        report("%s: unable to find sxpak to build preamble\n", path);
        return -1;
    }
    memcpy(out, found, strlen(found) + 1);
    return 0;
}

// Opens an archive for reading: the program's own file for argv[0], any
// other name as a path. Only a regular file will do, since the payload is
// found with seeks; a FIFO is opened without waiting for a writer.
int open_archive(const char* path) {
    const char* file = path;
    if (path == program_name_pointer) {
        file = own_executable();
        if (file == nullptr) {
            report("%s: unable to find sxpak to build preamble\n", path);
            return payload_no_magic;
        }
    }
    int fd = open(file, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        report("%s: %s\n", path, strerror(errno));
        return payload_bad_header;
    }
    struct stat info;
    if (fstat(fd, &info) != 0) {
        report("%s: %s\n", path, strerror(errno));
    } else if (S_ISDIR(info.st_mode)) {
        report("%s: %s\n", path, strerror(EISDIR));
    } else if (!S_ISREG(info.st_mode)) {
        report("%s: not a regular file; an archive cannot be read from a pipe or device\n", path);
    } else {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        return fd;
    }
    close(fd);
    return payload_bad_header;
}

}  // namespace

const char* find_executable(const char* name) {
    if (name == nullptr || name[0] == '\0') return nullptr;
    size_t length = strlen(name);
    if (strchr(name, '/') != nullptr) {
        if (length >= sizeof executable_path || !is_executable_file(name)) return nullptr;
        memcpy(executable_path, name, length + 1);
        return executable_path;
    }

    // As the shell does: PATH only, never the current directory unless PATH
    // names it; an empty element is the current directory.
    const char* path = getenv("PATH");
    if (path == nullptr) return nullptr;
    for (const char* element = path;; ) {
        const char* end = strchr(element, ':');
        size_t element_length = end ? static_cast<size_t>(end - element) : strlen(element);
        int n = element_length == 0
                    ? snprintf(executable_path, sizeof executable_path, "./%s", name)
                    : snprintf(executable_path, sizeof executable_path, "%.*s/%s",
                               static_cast<int>(element_length), element, name);
        if (n > 0 && static_cast<size_t>(n) < sizeof executable_path && is_executable_file(executable_path))
            return executable_path;
        if (end == nullptr) break;
        element = end + 1;
    }
    return nullptr;
}

void set_program_name_pointer(const char* argv0) { program_name_pointer = argv0; }

const char* own_executable() {
    // The kernel's link to the running image cannot be planted or raced
    // through PATH, and it outlives a rename of the file.
    static const char* const self_link = "/proc/self/exe";
    if (access(self_link, R_OK) == 0) return self_link;
    return find_executable(program_name_pointer);
}

const unsigned char* preamble_magic() {
    // One volatile byte store per character: the compiler may neither merge
    // them into a constant nor keep the text in read-only data, so the magic
    // never occurs in the executable itself.
    volatile unsigned char* m = magic_bytes;
    m[0] = 's';
    m[1] = 'x';
    m[2] = 'p';
    m[3] = 'a';
    m[4] = 'k';
    m[5] = '+';
    m[6] = 'm';
    m[7] = 'a';
    m[8] = 'g';
    m[9] = 'i';
    m[10] = 'k';
    return magic_bytes;
}

int feature_add(const char* item) {
    char* list = archive_header.feature_list;
    size_t used = strlen(list);
    size_t separator = used > 0 ? 1 : 0;
    size_t length = strlen(item);
    if (used + separator + length >= sizeof archive_header.feature_list) return -1;
    if (separator) list[used++] = ',';
    memcpy(list + used, item, length + 1);
    return 0;
}

const FeatureList& archive_features() {
    static FeatureList list;
    feature_list_parse(archive_header.feature_list, list);
    return list;
}

bool payload_is_raw(int fd) {
    if (feature_find(archive_features(), "NOCOMPR") != nullptr) return true;
    if (strstr(archive_header.feature_list, "NOCOMPR") == nullptr) return false;
    unsigned char start[3] = {};
    ssize_t got = pread_retry(fd, start, sizeof start, payload_offset);
    return !(got == 3 && start[0] == 0x1f && start[1] == 0x8b && start[2] == 8);
}

int write_preamble(const char* path, int fd) {
    char resolved[path_buffer_size];
    if (resolve_preamble(path, resolved, sizeof resolved) != 0) return -1;

    int in = open(resolved, O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        report("%s: %s\n", resolved, strerror(errno));
        return -1;
    }
    struct stat info;
    if (fstat(in, &info) != 0) {
        report("%s: %s\n", resolved, strerror(errno));
        close(in);
        return -1;
    }
    // The shell opened the output before we ran: the same file as image
    // would be read while it is truncated or grows.
    struct stat out;
    if (fstat(fd, &out) == 0 && S_ISREG(out.st_mode) && out.st_dev == info.st_dev && out.st_ino == info.st_ino) {
        report("%s: %s: input file is the output file\n", diagnostics.program_name, resolved);
        close(in);
        return -1;
    }
    // An archive named as the preamble gives only its program, never its
    // old header and payload.
    off_t size = info.st_size;
    off_t header = scan_for_magic(in);
    if (header == scan_read_error) {
        report("%s: %s\n", resolved, strerror(errno));
        close(in);
        return -1;
    }
    if (header >= 0) size = header - magic_length;
    if (lseek(in, 0, SEEK_SET) != 0) {
        report("%s: %s\n", resolved, strerror(errno));
        close(in);
        return -1;
    }
    int64_t copied = copy_descriptor(stream, in, fd, size);
    if (copied < 0) report("%s: %s\n", resolved, strerror(errno));
    close(in);
    if (copied < 0) return -1;

    write_fully(stream, fd, preamble_magic(), magic_length);
    for (const char* text : {archive_header.feature_list, archive_header.comment,
                             archive_header.run_command, archive_header.extract_command})
        write_fully(stream, fd, text, strlen(text) + 1);
    return 0;
}

int locate_payload(const char* path) {
    int fd = open_archive(path);
    if (fd < 0) return fd;

    // A read error is reported as itself, never as a file without the magic.
    off_t header_offset = scan_for_magic(fd);
    if (header_offset == scan_read_error) {
        report("%s: %s\n", path, strerror(errno));
        close(fd);
        return payload_bad_header;
    }
    if (header_offset < 0 || lseek(fd, header_offset, SEEK_SET) != header_offset) {
        close(fd);
        return payload_no_magic;
    }

    // The four strings, each ended by its NUL or by the end of the file.
    static unsigned char text[4 * header_string_size];
    ssize_t got = read_full(fd, text, sizeof text);
    if (got < 0) {
        report("%s: %s\n", path, strerror(errno));
        close(fd);
        return payload_bad_header;
    }
    size_t have = static_cast<size_t>(got);
    static const char* const names[4] = {"feature list", "comment", "run command", "extract command"};
    char* targets[4] = {archive_header.feature_list, archive_header.comment,
                        archive_header.run_command, archive_header.extract_command};
    size_t at = 0;
    for (int s = 0; s < 4; ++s) {
        size_t left = have - at;
        size_t limit = left < header_string_size ? left : header_string_size;
        const void* nul = memchr(text + at, '\0', limit);
        if (nul == nullptr && limit == header_string_size) {
            report("%s: corrupted archive header: the %s is longer than %d characters\n", path,
                   names[s], header_string_size - 1);
            close(fd);
            return payload_bad_header;
        }
        size_t length = nul ? static_cast<size_t>(static_cast<const unsigned char*>(nul) - (text + at)) : limit;
        memcpy(targets[s], text + at, length);
        targets[s][length] = '\0';
        at += nul ? length + 1 : length;
    }
    payload_offset = header_offset + static_cast<off_t>(at);
    if (lseek(fd, payload_offset, SEEK_SET) != payload_offset) {
        close(fd);
        return payload_no_magic;
    }
    return fd;
}

int64_t read_archive_trailer(int fd, unsigned char trailer[8]) {
    errno = 0;
    off_t at = lseek(fd, -8, SEEK_END);
    if (at < 0) {
        errno = 0;  // a file shorter than its trailer has ended early
        input_failure(stream);
    }
    ssize_t got = read_full(fd, trailer, 8);
    if (got == 8) return at;
    if (got >= 0) errno = 0;   // ended early
    input_failure(stream);
}

}  // namespace sxpak

// The input is a whole archive file: the payload locator must find the magic
// or report its absence, and leave every header string terminated.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "driver/common/container.h"
#include "driver/common/settings.h"

namespace {

// mkstemp replaces the X's in place, so the template must be a writable array, and afterwards it
// holds the real name that every later input reuses.
char archive_path[] = "/tmp/sxpak-locate-fuzz-XXXXXX";

void remove_archive() { unlink(archive_path); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace sxpak;
    // The file is made once per process and removed at exit; each input then truncates it and
    // writes itself in as the whole archive.
    static bool made = false;
    if (!made) {
        int fd = mkstemp(archive_path);
        if (fd < 0 || fchmod(fd, 0700) != 0) abort();
        close(fd);
        atexit(remove_archive);
        made = true;
    }
    int fd = open(archive_path, O_WRONLY | O_TRUNC);
    if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size)) abort();
    close(fd);

    char* strings[] = {archive_header.feature_list, archive_header.comment, archive_header.run_command,
                       archive_header.extract_command};
    // A nonzero fill means any header string that the locator leaves without a terminator fails
    // the memchr check below.
    for (char* s : strings) memset(s, 0xA5, header_string_size);

    int payload = locate_payload(archive_path);
    if (payload >= 0) {
        for (char* s : strings)
            if (memchr(s, '\0', header_string_size) == nullptr) abort();
        if (payload_offset < 0 || payload_offset > static_cast<int64_t>(size)) abort();
        // The returned descriptor must already be positioned at payload_offset, which lies within
        // the file.
        if (lseek(payload, 0, SEEK_CUR) != payload_offset) abort();
        close(payload);
    }
    return 0;
}

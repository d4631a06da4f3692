// The input is a compressed payload: its members are read and decoded one
// after another, as the extraction run does, with the output thrown away.
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "base/diagnostics.h"
#include "gzstream/decompress.h"
#include "gzstream/member_header.h"
#include "gzstream/stream.h"

namespace {
// The stream these read and write through, as the driver's run does.
sxpak::StreamState stream;
}  // namespace

namespace sxpak {
extern jmp_buf* fuzz_exit_point;
}

namespace {

int payload_fd = -1;
int null_fd = -1;
sxpak::HeaderOptions header_options;

void decode_all() {
    using namespace sxpak;
    if (read_member_header(stream, header_options).status != HeaderStatus::ok) return;
    (void)decompress_member(stream, payload_fd, null_fd);
    while (!input_exhausted(stream)) {
        if (read_member_header(stream, header_options).status != HeaderStatus::ok) return;
        (void)decompress_member(stream, payload_fd, null_fd);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace sxpak;
    if (payload_fd < 0) {
        payload_fd = memfd_create("payload", 0);
        null_fd = open("/dev/null", O_WRONLY);
        if (payload_fd < 0 || null_fd < 0) abort();
    }
    if (ftruncate(payload_fd, 0) != 0 || pwrite(payload_fd, data, size, 0) != static_cast<ssize_t>(size) ||
        lseek(payload_fd, 0, SEEK_SET) != 0)
        abort();

    // A fresh run: empty buffers, counters at zero, the first member first.
    stream_begin_input(stream, payload_fd, "payload");
    stream.output_fd = null_fd;
    strcpy(stream.output_name, "stdout");
    header_options.keep_name = size > 0 && (data[size - 1] & 1);

    jmp_buf fatal;
    fuzz_exit_point = &fatal;
    if (setjmp(fatal) == 0) decode_all();
    fuzz_exit_point = nullptr;

    if (memchr(stream.output_name, '\0', sizeof stream.output_name) == nullptr) abort();
    if (stream.read_position > static_cast<unsigned>(stream.fill_count) && stream.fill_count != 0) abort();
    return 0;
}

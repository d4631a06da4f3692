#include "driver/build/build.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/diagnostics.h"
#include "deflate/deflater.h"
#include "driver/build/parallel_build.h"
#include "driver/common/container.h"
#include "driver/common/feature_items.h"
#include "driver/common/output_checks.h"
#include "driver/common/progress.h"
#include "driver/common/raw_check.h"
#include "driver/common/settings.h"
#include "gzstream/compress.h"
#include "gzstream/stream.h"
#include "lib/escape.h"
#include "lib/path.h"

namespace sxpak {

namespace {

// Descriptors below this stay open from the check to the build (half the
// process's limit, so that the build has room for what else it opens).
int kept_descriptor_limit() {
    constexpr rlim_t most = 16384;
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    rlim_t half = limit.rlim_cur == RLIM_INFINITY ? most : limit.rlim_cur / 2;
    return static_cast<int>(half < most ? half : most);
}

// Every operand must be a readable file (or a pipe or device) before the
// first byte goes out: a build that lacks one writes no archive at all. A
// regular file opened here stays open for the build, as opened[i], while
// descriptors last (else opened[i] is -1): one open per file, and the file
// packed is the one checked.
void check_operands(char* const* operands, int count, int* opened) {
    bool failed = false;
    const int keep_below = kept_descriptor_limit();
    for (int i = 0; i < count; ++i) {
        struct stat info;
        int error = 0;
        opened[i] = -1;
        if (stat(operands[i], &info) != 0) {
            error = errno;
        } else if (S_ISDIR(info.st_mode)) {
            report("%s: %s: is a directory; only files can be packed (a tar file holds a directory)\n",
                   diagnostics.program_name, operands[i]);
            failed = true;
            continue;
        } else if (S_ISREG(info.st_mode)) {
            // No O_CLOEXEC: a build runs no program, and the C library would
            // spend a system call per file setting it.
            int in = open(operands[i], O_RDONLY);
            if (in < 0) error = errno;
            else if (in < keep_below) opened[i] = in;
            else close(in);
        } else if (access(operands[i], R_OK) != 0) {
            error = errno;  // opening a FIFO here would wait for its writer
        }
        if (error != 0) {
            report_file_error(operands[i], error);
            failed = true;
        }
    }
    if (failed) fatal_exit();
}

// Without an extract command the payload comes out as one stream into one
// file, however many files went in.
void warn_one_file(int count, const char* name) {
    if (count < 2 || archive_header.extract_command[0] != '\0') return;
    char shown[escaped_size(stream_name_size)];
    report("%s: warning: without an extract command the %d files will be unpacked as one file, %s.\n"
           "To keep them apart, pack them with tar and build with -f 'tar xf -'.\n",
           diagnostics.program_name, count, escape_text(name, shown, sizeof shown));
}

// Reads every operand of a raw build once for its check. False, with a
// message that the archive will have no check, when one of them is not a
// regular file (a pipe cannot be read twice). opened[i] is operand i's
// descriptor or -1; descriptors are left at offset 0.
bool raw_build_sum(StreamState& s, char* const* operands, int count, const int* opened, RawSum& sum) {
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
        if (copy_summed(s, fd, -1, sum) < 0 || lseek(fd, 0, SEEK_SET) != 0) fail("%s: %s\n", operands[i], strerror(errno));
        progress_end();
        if (opened[i] < 0) close(fd);
    }
    return true;
}

}  // namespace

void build_archive(StreamState& s, char** operands, int count) {
    s.output_fd = STDOUT_FILENO;
    snprintf(s.output_name, sizeof s.output_name, "stdout");
    const char* name = last_path_component(operands[0]);
    // Nothing is written unless a whole preamble and every operand can be.
    if (settings.preamble_path[0] == '\0') fatal_exit();
    int* opened = static_cast<int*>(malloc(static_cast<size_t>(count) * sizeof(int)));
    if (opened == nullptr) fail("%s: out of memory\n", diagnostics.program_name);
    check_operands(operands, count, opened);
    refuse_output_as_input(operands, count);
    refuse_terminal_output("an archive");
    warn_one_file(count, name);
    // A raw payload carries its CRC-32 and length when its files can be read twice.
    bool raw = feature_find(archive_features(), raw_keyword) != nullptr;
    RawSum raw_sum;
    bool summed = raw && raw_build_sum(s, operands, count, opened, raw_sum);
    if (summed) {
        char item[48];
        format_raw_check(raw_sum, item, sizeof item);
        add_feature_item(item, "", "-a");
    }
    add_feature_item("NAME=", name, operands[0]);
    // The compressor's memory too: a build that runs out writes nothing. The
    // threads' own are optional, a build without them has the same bytes.
    const int level = settings.compression_level;
    Deflater* deflater = raw ? nullptr : deflater_create();
    if (!raw && (deflater == nullptr || !deflater_reserve(*deflater, level))) {
        fail("%s: out of memory\n", diagnostics.program_name);
    }
    if (write_preamble(settings.preamble_path, s.output_fd) != 0) fatal_exit();
    const BuildJobs build = {settings.jobs > 0 ? settings.jobs : usable_cpus(), level};
    if (!raw && build.threads > 1 && count > 1 &&
        build_members_parallel(s, *deflater, Operands{operands, count, opened}, build))
        exit(diagnostics.exit_status != 0 ? 1 : 0);
    RawSum copied;
    for (int i = 0; i < count; ++i) {
        snprintf(s.input_name, sizeof s.input_name, "%s", operands[i]);
        int in = opened[i] >= 0 ? opened[i] : open(operands[i], O_RDONLY);
        if (in < 0) {
            report_file_error(operands[i], errno);
            diagnostics.exit_status = 1;  // the archive lacks a file that was asked for
            continue;
        }
        progress_begin_file(in, 0);
        if (raw) {
            if (copy_summed(s, in, s.output_fd, copied) < 0) {
                report_file_error(operands[i], errno);
                diagnostics.exit_status = 1;
            }
        } else {
            compress_operand(s, *deflater, in, build);
        }
        progress_end();
        close(in);
    }
    if (summed && diagnostics.exit_status == 0 && raw_sum_fault(raw_sum, copied) != nullptr)
        fail("%s: a file changed while the archive was built: its data does not match its check\n",
             diagnostics.program_name);
    exit(diagnostics.exit_status != 0 ? 1 : 0);
}

}  // namespace sxpak

#include "driver/extract/extraction.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "driver/common/container.h"
#include "driver/common/member_notes.h"
#include "driver/common/progress.h"
#include "driver/common/settings.h"
#include "driver/extract/commands.h"
#include "driver/extract/default_output.h"
#include "driver/extract/payload_check.h"
#include "gzstream/decompress.h"
#include "gzstream/member_header.h"
#include "gzstream/stream.h"
#include "lib/path.h"
#include "space/space_check.h"

namespace sxpak {

namespace {

// One archive run, from the open payload to its end. finish_run is its only
// way out once the payload is open.
struct ExtractionRun {
    StreamState& s;
    const char* archive_path;
    int fd = -1;
    bool raw = false;
    bool to_stdout = false;   // the data goes to standard output: stored names are not wanted
    char link_path[link_path_size] = {};   // the space check's temporary link, or empty
    int default_output = -1;  // the default extraction's new file, while it is open
    ExtractPipe extract;      // the extract command, while it is fed
    bool unpacked = false;    // the extraction succeeded, whatever the run command does
    int result = 0;

    ExtractionRun(StreamState& stream, const char* path) : s(stream), archive_path(path) {}
};

HeaderOptions header_options(const ExtractionRun& run) {
    HeaderOptions options;
    options.keep_name = !run.to_stdout;
    return options;
}

// Reads the next member header: 0, or -1 when its magic or method is
// refused (reported). A damaged or unreadable header ends the process
// through the stream layer's fatal exits.
int read_header(ExtractionRun& run) {
    HeaderResult header = read_member_header(run.s, header_options(run));
    if (settings.verbose_output) report_header_notes(run.s, header);
    switch (header.status) {
        case HeaderStatus::ok: return 0;
        case HeaderStatus::not_gzip:
        case HeaderStatus::unknown_method: report_header_refusal(run.s, header); return -1;
        case HeaderStatus::name_too_large: fatal_stream_error(run.s, header_message(header.status));
        case HeaderStatus::truncated:
        case HeaderStatus::read_error: errno = header.error; input_failure(run.s);
    }
    return -1;
}

// The uncompressed size from the last member's trailer.
uint32_t payload_size_field(int fd) {
    unsigned char trailer[8];
    read_archive_trailer(fd, trailer);
    return load_le32(trailer + 4);
}

int64_t raw_payload_length(int fd) {
    struct stat info;
    if (fstat(fd, &info) != 0 || info.st_size < payload_offset) return 0;
    return info.st_size - payload_offset;
}

// Copies a raw payload to the output; 1 when it held no byte at all.
int copy_raw_payload(ExtractionRun& run) {
    int64_t copied = copy_raw_checked(run.s, run.fd, run.s.output_fd);
    if (copied < 0) input_failure(run.s);
    return copied == 0 ? 1 : 0;
}

// Decodes every member of the payload into the output, as a raw payload
// delivers every file.
int decompress_payload(ExtractionRun& run) {
    int result = decompress_member(run.s, run.fd, run.s.output_fd);
    while (result == 0 && !input_exhausted(run.s)) {
        if (read_header(run) != 0) fatal_exit();
        result = decompress_member(run.s, run.fd, run.s.output_fd);
    }
    return result;
}

// Removes the space check's temporary link and says where the data went:
// with the link gone, nothing else would tell the user. A failed run says
// where its partial files are, if any, and never that the files were unpacked.
void remove_moved_link(const char* archive_path, const char* link_path, bool failed) {
    char target[link_path_size];
    ssize_t length = readlink(link_path, target, sizeof target - 1);
    ShownName archive, place, link;
    if (failed) {
        if (!release_failed_link() || length <= 0) return;
        target[length] = '\0';
        report("%s: the extraction failed; its partial files are left in %s\n", shown(archive_path, archive),
               shown(target, place));
        return;
    }
    // Whatever took the link's place meanwhile is not what it made, and stays.
    if (!release_temporary_link() || length <= 0) return;
    target[length] = '\0';
    report("%s: the files were unpacked into %s; the temporary link %s was removed\n",
           shown(archive_path, archive), shown(target, place), shown(link_path, link));
}

// The output is complete (or abandoned): the new file is put in place or
// removed, the extract command gets the end of its input and is waited for.
// The extraction must be complete, and must have succeeded, before the run
// command may look at its files. A failed or short extraction leaves the old
// file, if any, as it was.
void end_delivery(ExtractionRun& run) {
    if (run.default_output >= 0) {
        run.default_output = -1;
        if (!default_output_finish(run.s, run.result == 0) && run.result == 0) run.result = 1;
    }
    if (!close_extract_pipe(run.s, run.extract, run.result == 0) && run.result == 0) run.result = 1;
}

// The one way out of a run whose payload is open.
int finish_run(ExtractionRun& run) {
    end_delivery(run);
    close(run.fd);
    if (run.link_path[0] != '\0') remove_moved_link(run.archive_path, run.link_path, !run.unpacked);
    return run.result;
}

// Starts reading the payload: its stored name, or its first member header.
// False when the first header is refused (reported).
bool begin_payload(ExtractionRun& run) {
    stream_begin_input(run.s, run.fd, run.archive_path);
    run.s.output_fd = STDOUT_FILENO;
    snprintf(run.s.output_name, sizeof run.s.output_name, "stdout");
    run.raw = payload_is_raw(run.fd);
    if (!run.raw) return read_header(run) == 0;
    std::string_view name;
    if (feature_value(archive_features(), "NAME", name)) {
        // As a stored member name is cut.
        name = last_path_component(name);
        snprintf(run.s.output_name, sizeof run.s.output_name, "%.*s", static_cast<int>(name.size()), name.data());
    }
    return true;
}

// The space check the archive asks for; false when it refuses the run
// (reported). The payload is read on from where it was.
bool check_space(ExtractionRun& run) {
    std::string_view target;
    if (settings.extract_only || !feature_value(archive_features(), "VFYFS", target)) return true;
    off_t position = lseek(run.fd, 0, SEEK_CUR);
    if (position == -1) return true;
    // A raw payload has no size field: its length is what it needs.
    int64_t size = run.raw ? raw_payload_length(run.fd) : payload_size_field(run.fd);
    int64_t megabytes = size / 1048576 + 1;
    int required_mb = megabytes > INT32_MAX ? INT32_MAX : static_cast<int>(megabytes);
    SpaceRequest request{archive_header.feature_list, required_mb, settings.temp_path, settings.verbose_output != 0};
    if (verify_fs_space(request, run.link_path) == -1) {
        run.link_path[0] = '\0';
        return false;
    }
    lseek(run.fd, position, SEEK_SET);
    return true;
}

// Where the data goes: the default output's new file, the extract command's
// pipe, or with -x standard output. False when it cannot be opened (reported).
bool open_output(ExtractionRun& run) {
    if (settings.extract_only) {
        run.to_stdout = true;
        return true;
    }
    if (archive_header.extract_command[0] == '\0') {
        // The run command sees the features as with a stored command.
        feature_export();
        run.default_output = unusable_output_name(run.s.output_name) ? -1 : default_output_open(run.s);
        if (run.default_output < 0) return false;
        run.to_stdout = false;
        run.s.output_fd = run.default_output;
        return true;
    }
    // Stored commands are expanded as they stand.
    run.extract = {run.archive_path, expand_command(archive_header.extract_command, run.s.output_name), nullptr};
    if (run.extract.command == nullptr) return false;
    // The extract command sees the features too, so that it can use
    // "$NAME" instead of an unquoted or badly quoted %o.
    feature_export();
    if (!start_extract_pipe(run.s, run.extract)) return false;
    run.to_stdout = false;
    return true;
}

void announce(ExtractionRun& run) {
    if (archive_header.comment[0] != '\0') {
        ShownText comment;
        report("\n%s\n\n", shown(archive_header.comment, comment));
        report("Please wait...\n");
    }
    if (settings.verbose_output || settings.extract_only) {
        ShownName name;
        report("Deflating %s...\n", shown(run.s.output_name, name));
    }
    // With -x the data goes to standard output, and a write error is
    // standard output's, not the member's.
    if (settings.extract_only) snprintf(run.s.output_name, sizeof run.s.output_name, "stdout");
}

void deliver(ExtractionRun& run) {
    progress_begin_file(run.fd, payload_offset);
    run.result = run.raw ? copy_raw_payload(run) : decompress_payload(run);
    progress_end();
    if (run.raw && run.result == 1) {
        ShownName archive;
        report("%s: the archive holds no data: its uncompressed payload is empty\n",
               shown(run.archive_path, archive));
    }
    end_delivery(run);
    run.unpacked = run.result == 0;
}

void run_after_extraction(ExtractionRun& run) {
    if (settings.extract_only || run.result != 0 || settings.no_run_command ||
        archive_header.run_command[0] == '\0')
        return;
    char* command = expand_command(archive_header.run_command, run.s.output_name);
    if (command == nullptr) {
        run.result = -1;
        return;
    }
    run.result = run_command(run.archive_path, run.s.output_name, command);
    free(command);
}

}  // namespace

int run_extraction(StreamState& s, const char* archive_path) {
    ExtractionRun run{s, archive_path};
    run.fd = locate_payload(archive_path);
    if (run.fd < 0) {
        if (run.fd == payload_no_magic) report("%s: unable to find preamble magic value\n", archive_path);
        return -1;
    }
    if (settings.run_argument_count > 0 && archive_header.run_command[0] == '\0') {
        ShownName archive;
        report("%s: the archive has no run command; the arguments given to it are ignored\n",
               shown(archive_path, archive));
    }
    run.to_stdout = settings.stdout_output != 0;
    if (!begin_payload(run)) {
        report("%s: %s: unknown compression method\n", diagnostics.program_name, archive_path);
        run.result = -1;
        return finish_run(run);
    }
    // A damaged archive unpacks nothing: the check comes before the space
    // check's link and before any command.
    if (settings.payload_check != PayloadCheck::skip) {
        run.result = check_payload(s, archive_path, run.fd, run.raw, header_options(run));
        if (run.result != 0 || settings.payload_check == PayloadCheck::only) return finish_run(run);
    }
    if (!check_space(run) || !open_output(run)) {
        run.result = -1;
        return finish_run(run);
    }
    announce(run);
    deliver(run);
    run_after_extraction(run);
    return finish_run(run);
}

}  // namespace sxpak

#include "driver/extraction.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "driver/container.h"
#include "driver/default_output.h"
#include "driver/payload_check.h"
#include "driver/progress.h"
#include "driver/settings.h"
#include "driver/shell.h"
#include "gzstream/decompress.h"
#include "gzstream/member_header.h"
#include "gzstream/stream.h"
#include "lib/escape.h"
#include "lib/path.h"
#include "space/space_check.h"

namespace sxpak {

namespace {

// -c sends the data to standard output, so the stored name is not wanted.
HeaderOptions header_options() {
    HeaderOptions options;
    options.keep_name = !(settings.stdout_output && !settings.list_mode);
    return options;
}

// Reads the next member header: 0, or -1 when its magic or method is
// refused (reported). A damaged or unreadable header ends the process
// through the stream layer's fatal exits.
int read_header() {
    HeaderResult header = read_member_header(stream, header_options());
    if (settings.verbose_output) report_header_notes(header);
    switch (header.status) {
        case HeaderStatus::ok: return 0;
        case HeaderStatus::not_gzip:
        case HeaderStatus::unknown_method: report_header_refusal(header); return -1;
        case HeaderStatus::name_too_large: fatal_stream_error(stream, header_message(header.status));
        case HeaderStatus::truncated:
        case HeaderStatus::read_error: errno = header.error; input_failure(stream);
    }
    return -1;
}

constexpr size_t command_size = 2048;

// Stored names and header strings come from the archive: messages show their
// control bytes visibly, so that they cannot rewrite what a terminal shows.
struct ShownName {
    char text[escaped_size(stream_name_size - 1)];
};
struct ShownText {   // a command or another header string
    char text[escaped_size(command_size - 1)];
};

const char* shown(const char* name, ShownName& out) { return escape_text(name, out.text, sizeof out.text); }
const char* shown(const char* text, ShownText& out) { return escape_text(text, out.text, sizeof out.text); }

void report_failed_command(const char* format, const char* archive_path, const char* command) {
    ShownName name;
    ShownText text;
    before_message();  // an early-closing extract command fails mid-payload
    report(format, archive_path, shown(stream.output_name, name));
    report("Command: %s\n", shown(command, text));
}

// A wait status that is not a plain exit with status 0, or no shell at all.
bool command_failed(int status) { return status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0; }

// sxpak ignores SIGPIPE for itself, and an ignored signal stays ignored across
// exec: the shell and its commands get the default back while they start, so
// that "yes | head -1" ends quietly. The caller's disposition is restored after.
struct DefaultSigpipe {
    struct sigaction saved {};
    DefaultSigpipe() {
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        sigaction(SIGPIPE, &action, &saved);
    }
    ~DefaultSigpipe() { sigaction(SIGPIPE, &saved, nullptr); }
    DefaultSigpipe(const DefaultSigpipe&) = delete;
    DefaultSigpipe& operator=(const DefaultSigpipe&) = delete;
};

// The extract command being fed, for the report when it stops reading.
struct ExtractRun {
    const char* archive_path = nullptr;
    FILE* pipe = nullptr;
    const char* command = nullptr;
} extract_run;

// A closed extract pipe means the command quit before it had the whole
// payload: that is a failed extraction, whatever the command's status.
void extract_pipe_closed(int error) {
    if (error != EPIPE || extract_run.pipe == nullptr) return;
    stream.output_failure_hook = nullptr;
    FILE* pipe = extract_run.pipe;
    extract_run.pipe = nullptr;
    pclose(pipe);   // its own messages come first
    report_failed_command("%s: extraction of %s failed\n", extract_run.archive_path, extract_run.command);
    fatal_exit();
}

// On a fatal error the command gets the end of its input and is waited for,
// so that nothing goes on writing after the archive has returned.
void finish_extract_command() {
    if (extract_run.pipe == nullptr) return;
    stream.output_failure_hook = nullptr;
    FILE* pipe = extract_run.pipe;
    extract_run.pipe = nullptr;
    pclose(pipe);
}

// After the last write: true when the command has gone (or closed its input)
// with part of the payload still unread in the pipe. A pipe's capacity hides
// that from the writes when the payload is small.
bool payload_left_unread(int fd) {
    for (;;) {
        int unread = 0;
        if (ioctl(fd, FIONREAD, &unread) != 0 || unread == 0) return false;
        // No event tells that the pipe has drained; an error event tells
        // that no reader is left.
        struct pollfd reader_gone = {fd, 0, 0};
        if (poll(&reader_gone, 1, 10) > 0 && (reader_gone.revents & (POLLERR | POLLHUP)) != 0) {
            return ioctl(fd, FIONREAD, &unread) == 0 && unread > 0;
        }
    }
}

// True (reported) when the output name does not stand for a file in the
// current directory.
bool unusable_output_name() {
    const char* n = stream.output_name;
    if (n[0] != '\0' && strcmp(n, ".") != 0 && strcmp(n, "..") != 0) return false;
    ShownName name;
    report("%s: unusable file name \"%s\" in the archive\n", diagnostics.program_name, shown(n, name));
    return true;
}

// Runs the run command through the shell and reports its failure; a command
// ended by a signal has failed as much as one that exits 1. The wait status.
int run_shell(const char* archive_path, const char* command) {
    int status = run_with_arguments(command, settings.run_arguments, settings.run_argument_count);
    if (status == -1 && errno == E2BIG) {
        size_t bytes = 0;
        for (int i = 0; i < settings.run_argument_count; ++i) bytes += strlen(settings.run_arguments[i]) + 1;
        ShownName archive;
        report("%s: the arguments for the run command are too long (%zu bytes)\n", shown(archive_path, archive),
               bytes);
        return status;
    }
    if (command_failed(status)) report_failed_command("%s: final processing of %s failed\n", archive_path, command);
    return status;
}

// Appends to a command being expanded; false when it would not fit.
struct CommandText {
    char* text;
    size_t length;

    bool append(const char* s, size_t n) {
        if (length + n > command_size - 1) return false;
        memcpy(text + length, s, n);
        length += n;
        text[length] = '\0';
        return true;
    }

    bool append_text(const char* s) { return append(s, strlen(s)); }
};

// The uncompressed size from the last member's trailer.
uint32_t payload_size_field(int fd) {
    unsigned char trailer[8];
    read_archive_trailer(fd, trailer);
    return load_le32(trailer + 4);
}

int64_t raw_payload_length(int fd) {
    struct stat info;
    if (fstat(fd, &info) != 0 || info.st_size < settings.payload_offset) return 0;
    return info.st_size - settings.payload_offset;
}

// Copies a raw payload to the output; 1 when it held no byte at all.
int copy_raw_payload(int fd) {
    int64_t copied = copy_raw_checked(fd, stream.output_fd);
    if (copied < 0) input_failure(stream);
    return copied == 0 ? 1 : 0;
}

// Decodes every member of the payload into the output, as a raw payload
// delivers every file.
int decompress_payload(int fd) {
    int result = decompress_member(stream, fd, stream.output_fd);
    while (result == 0 && !input_exhausted(stream)) {
        if (read_header() != 0) fatal_exit();
        result = decompress_member(stream, fd, stream.output_fd);
    }
    return result;
}

// Runs the expanded run command, after asking in verbose mode; its wait status.
int run_command(const char* archive_path, const char* command) {
    fflush(stdout);
    if (!settings.verbose_output) return run_shell(archive_path, command);
    ShownText text;
    printf("This archive requires more processing using the following command:\n");
    printf("    %s\n", shown(command, text));
    if (!isatty(STDIN_FILENO)) {
        printf("but stdin is not a terminal. So forget it.\n");
        return 0;
    }
    printf("OK to run the command? ");
    for (;;) {
        fflush(stdout);
        char answer[512];
        // End of input answers no.
        if (fgets(answer, 511, stdin) == nullptr) return 0;
        int c = toupper(static_cast<unsigned char>(answer[0]));
        if (c == 'N') return 0;
        if (c == 'Y') return run_shell(archive_path, command);
        printf("\n? (y/n): ");
    }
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

// Starts the extract command. In the directory that holds the space check's
// temporary link it starts beside the link's target instead, so that a
// command that makes the linked directory itself (tar xf - with an entry
// for it) finds the directory rather than replacing the link with one on
// the full filesystem. %p, already expanded, still names the directory
// where the archive runs.
FILE* start_extract_command(const char* command) {
    int workdir = temporary_link_workdir();
    int here = workdir >= 0 ? open(".", O_PATH | O_DIRECTORY | O_CLOEXEC) : -1;
    bool moved = here >= 0 && fchdir(workdir) == 0;
    FILE* pipe = popen(command, "w");
    int error = errno;
    if (moved && fchdir(here) != 0)
        fail("%s: cannot return to the current directory: %s\n", diagnostics.program_name, strerror(errno));
    if (here >= 0) close(here);
    errno = error;
    return pipe;
}

}  // namespace

char* expand_command(const char* template_text) {
    auto* buffer = static_cast<char*>(calloc(command_size, 1));
    if (buffer == nullptr) {
        report("%s: out of memory\n", diagnostics.program_name);
        return nullptr;
    }
    CommandText out{buffer, 0};
    bool fits = true;
    for (const char* p = template_text; fits && *p != '\0'; ++p) {
        if (*p != '%') {
            fits = out.append(p, 1);
        } else if (p[1] == 'o') {
            if (unusable_output_name()) {
                free(buffer);
                return nullptr;
            }
            fits = out.append_text(stream.output_name);
            ++p;
        } else if (p[1] == 'p') {
            char directory[4096];
            if (getcwd(directory, sizeof directory) == nullptr) {
                report("%s: cannot determine the current directory: %s\n", diagnostics.program_name,
                       strerror(errno));
                free(buffer);
                return nullptr;
            }
            fits = out.append_text(directory);
            ++p;
        } else if (p[1] == '\0') {
            fits = out.append(p, 1);  // a single trailing '%' stays as it is
        } else {
            fits = out.append(p, 2);
            ++p;
        }
    }
    if (!fits) {
        ShownText text;
        report("%s: command longer than %zu characters after expansion: %s\n", diagnostics.program_name,
               command_size - 1, shown(template_text, text));
        free(buffer);
        return nullptr;
    }
    return buffer;
}

void feature_export() {
    const FeatureList& features = archive_features();
    for (size_t i = 0; i < features.count; ++i) {
        std::string_view item = features.items[i];
        if (feature_key(item).empty()) continue;  // no name to export
        bool has_value = item.find('=') != std::string_view::npos;
        // Byte for byte as stored. The environment keeps these strings: they
        // are never released.
        auto* entry = static_cast<char*>(malloc(item.size() + 2));
        if (entry == nullptr) continue;
        memcpy(entry, item.data(), item.size());
        memcpy(entry + item.size(), has_value ? "" : "=", has_value ? 1 : 2);
        putenv(entry);
    }
}

void report_header_notes(const HeaderResult& header) {
    if (header.part >= 0) report("%s: %s: part number %d\n", diagnostics.program_name, stream.input_name, header.part);
    if (header.extra_length >= 0)
        report("%s: %s: extra field of %d bytes ignored\n", diagnostics.program_name, stream.input_name,
               header.extra_length);
}

bool report_header_refusal(const HeaderResult& header) {
    if (header.status == HeaderStatus::not_gzip) {
        report("%s: %s\n", diagnostics.program_name, header_message(header.status));
    } else if (header.status == HeaderStatus::unknown_method) {
        char text[80];
        snprintf(text, sizeof text, header_message(header.status), stream.member_method);
        report("%s: %s: %s\n", diagnostics.program_name, stream.input_name, text);
    } else {
        return false;
    }
    diagnostics.exit_status = 1;
    return true;
}

int run_extraction(const char* archive_path) {
    char link_path[link_path_size] = {};
    bool unpacked = false;   // the extraction succeeded, whatever the run command does
    int fd = locate_payload(archive_path);
    if (fd < 0) {
        if (fd == payload_no_magic) report("%s: unable to find preamble magic value\n", archive_path);
        return -1;
    }

    if (settings.run_argument_count > 0 && archive_header.run_command[0] == '\0') {
        ShownName archive;
        report("%s: the archive has no run command; the arguments given to it are ignored\n",
               shown(archive_path, archive));
    }

    stream_begin_input(stream, fd, archive_path);
    stream.output_fd = STDOUT_FILENO;
    snprintf(stream.output_name, sizeof stream.output_name, "stdout");

    int result = 0;
    int method = 8;
    bool raw = payload_is_raw(fd);
    if (raw) {
        std::string_view name;
        if (feature_value(archive_features(), "NAME", name)) {
            // As a stored member name is cut.
            name = last_path_component(name);
            snprintf(stream.output_name, sizeof stream.output_name, "%.*s", static_cast<int>(name.size()),
                     name.data());
        }
    } else {
        method = result = read_header() == 0 ? 8 : -1;
    }
    // A damaged archive unpacks nothing: the check comes before the space
    // check's link and before any command.
    if (method != -1 && settings.payload_check != PayloadCheck::skip) {
        int checked = check_payload(archive_path, fd, raw, header_options());
        if (checked != 0 || settings.payload_check == PayloadCheck::only) {
            close(fd);
            return checked;
        }
    }

    std::string_view target;
    if (method != -1 && !settings.extract_only && feature_value(archive_features(), "VFYFS", target)) {
        off_t position = lseek(fd, 0, SEEK_CUR);
        if (position != -1) {
            // A raw payload has no size field: its length is what it needs.
            int64_t size = raw ? raw_payload_length(fd) : payload_size_field(fd);
            int64_t megabytes = size / 1048576 + 1;
            int required_mb = megabytes > INT32_MAX ? INT32_MAX : static_cast<int>(megabytes);
            link_path[0] = '\0';
            SpaceRequest request{archive_header.feature_list, required_mb, settings.temp_path,
                                 settings.verbose_output != 0};
            if (verify_fs_space(request, link_path) == -1) return -1;
            lseek(fd, position, SEEK_SET);
        }
    }

    FILE* extract_pipe = nullptr;
    char* extract_command = nullptr;
    if (method == -1) {
        report("%s: %s: unknown compression method\n", diagnostics.program_name, archive_path);
        result = -1;
    } else {
        bool use_default = archive_header.extract_command[0] == '\0';
        int default_output = -1;
        if (!settings.extract_only && use_default) {
            // The run command sees the features as with a stored command.
            feature_export();
            default_output = unusable_output_name() ? -1 : default_output_open();
            if (default_output < 0) {
                remove_temporary_link();
                return -1;
            }
            settings.stdout_output = 0;
            stream.output_fd = default_output;
        } else if (!settings.extract_only) {
            // Stored commands are expanded as they stand.
            extract_command = expand_command(archive_header.extract_command);
            if (extract_command == nullptr) {
                remove_temporary_link();
                return -1;
            }
            // The extract command sees the features too, so that it can use
            // "$NAME" instead of an unquoted or badly quoted %o.
            feature_export();
            fflush(stdout);
            {
                DefaultSigpipe child_dispositions;
                extract_pipe = start_extract_command(extract_command);
            }
            if (extract_pipe == nullptr) {
                int error = errno;
                ShownText text;
                report("%s: %s\n", shown(extract_command, text), strerror(error));
                free(extract_command);
                remove_temporary_link();
                return -1;
            }
            settings.stdout_output = 0;
            stream.output_fd = fileno(extract_pipe);
            extract_run = {archive_path, extract_pipe, extract_command};
            stream.output_failure_hook = extract_pipe_closed;
            on_fatal_exit(finish_extract_command);
        } else {
            settings.stdout_output = 1;
        }

        if (archive_header.comment[0] != '\0') {
            ShownText comment;
            report("\n%s\n\n", shown(archive_header.comment, comment));
            report("Please wait...\n");
        }
        if (settings.verbose_output || settings.extract_only) {
            ShownName name;
            report("Deflating %s...\n", shown(stream.output_name, name));
        }
        // With -x the data goes to standard output, and a write error is
        // standard output's, not the member's.
        if (settings.extract_only) snprintf(stream.output_name, sizeof stream.output_name, "stdout");

        progress_begin_file(fd, settings.payload_offset);
        result = raw ? copy_raw_payload(fd) : decompress_payload(fd);
        progress_end();
        if (raw && result == 1) {
            ShownName archive;
            report("%s: the archive holds no data: its uncompressed payload is empty\n",
                   shown(archive_path, archive));
        }

        // The extraction must be complete, and must have succeeded, before
        // the run command may look at its files.
        // A failed or short extraction leaves the old file, if any, as it was.
        if (default_output >= 0 && !default_output_finish(result == 0) && result == 0) result = 1;
        if (extract_pipe != nullptr) {
            stream.output_failure_hook = nullptr;
            extract_run = {};
            bool unread = result == 0 && payload_left_unread(fileno(extract_pipe));
            int status = pclose(extract_pipe);
            if (unread || command_failed(status)) {
                report_failed_command("%s: extraction of %s failed\n", archive_path, extract_command);
                if (result == 0) result = 1;
            }
            free(extract_command);
        }
        unpacked = result == 0;

        if (!settings.extract_only && result == 0 && !settings.no_run_command &&
            archive_header.run_command[0] != '\0') {
            char* command = expand_command(archive_header.run_command);
            if (command == nullptr) {
                result = -1;
            } else {
                result = run_command(archive_path, command);
                free(command);
            }
        }
    }

    close(fd);
    if (link_path[0] != '\0') remove_moved_link(archive_path, link_path, !unpacked);
    return result;
}

}  // namespace sxpak

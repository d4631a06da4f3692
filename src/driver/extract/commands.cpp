#include "driver/extract/commands.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/diagnostics.h"
#include "driver/common/container.h"
#include "driver/common/settings.h"
#include "driver/extract/shell.h"
#include "space/space_check.h"

namespace sxpak {

namespace {

void report_failed_command(const char* format, const char* archive_path, const char* output_name,
                           const char* command) {
    ShownName name;
    ShownText text;
    before_message();  // an early-closing extract command fails mid-payload
    report(format, archive_path, shown(output_name, name));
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

// The extract command being fed, where the output hook and the fatal exit
// can reach it.
struct Feeding {
    ExtractPipe* extract = nullptr;
    StreamState* stream = nullptr;
} feeding;

// Stops feeding: the hooks are cleared and the command is no longer reachable.
FILE* stop_feeding() {
    if (feeding.extract == nullptr) return nullptr;
    feeding.stream->output_failure_hook = nullptr;
    FILE* pipe = feeding.extract->pipe;
    feeding.extract->pipe = nullptr;
    feeding.extract = nullptr;
    return pipe;
}

// A closed extract pipe means the command quit before it had the whole
// payload: that is a failed extraction, whatever the command's status.
void extract_pipe_closed(int error) {
    if (error != EPIPE || feeding.extract == nullptr) return;
    const ExtractPipe& extract = *feeding.extract;
    const StreamState& s = *feeding.stream;
    pclose(stop_feeding());   // its own messages come first
    report_failed_command("%s: extraction of %s failed\n", extract.archive_path, s.output_name, extract.command);
    fatal_exit();
}

// On a fatal error the command gets the end of its input and is waited for,
// so that nothing goes on writing after the archive has returned.
void finish_extract_command() {
    FILE* pipe = stop_feeding();
    if (pipe != nullptr) pclose(pipe);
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

// Runs the run command through the shell and reports its failure; a command
// ended by a signal has failed as much as one that exits 1. The wait status.
int run_shell(const char* archive_path, const char* output_name, const char* command) {
    int status = run_with_arguments(command, settings.run_arguments, settings.run_argument_count);
    if (status == -1 && errno == E2BIG) {
        size_t bytes = 0;
        for (int i = 0; i < settings.run_argument_count; ++i) bytes += strlen(settings.run_arguments[i]) + 1;
        ShownName archive;
        report("%s: the arguments for the run command are too long (%zu bytes)\n", shown(archive_path, archive),
               bytes);
        return status;
    }
    if (command_failed(status))
        report_failed_command("%s: final processing of %s failed\n", archive_path, output_name, command);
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

bool unusable_output_name(const char* output_name) {
    const char* n = output_name;
    if (n[0] != '\0' && strcmp(n, ".") != 0 && strcmp(n, "..") != 0) return false;
    ShownName name;
    report("%s: unusable file name \"%s\" in the archive\n", diagnostics.program_name, shown(n, name));
    return true;
}

char* expand_command(const char* template_text, const char* output_name) {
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
            if (unusable_output_name(output_name)) {
                free(buffer);
                return nullptr;
            }
            fits = out.append_text(output_name);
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

bool start_extract_pipe(StreamState& s, ExtractPipe& extract) {
    fflush(stdout);
    {
        DefaultSigpipe child_dispositions;
        extract.pipe = start_extract_command(extract.command);
    }
    if (extract.pipe == nullptr) {
        int error = errno;
        ShownText text;
        report("%s: %s\n", shown(extract.command, text), strerror(error));
        free(extract.command);
        extract.command = nullptr;
        return false;
    }
    s.output_fd = fileno(extract.pipe);
    feeding = {&extract, &s};
    s.output_failure_hook = extract_pipe_closed;
    on_fatal_exit(finish_extract_command);
    return true;
}

bool close_extract_pipe(StreamState& s, ExtractPipe& extract, bool complete) {
    if (extract.command == nullptr) return true;
    FILE* pipe = feeding.extract == &extract ? stop_feeding() : extract.pipe;
    extract.pipe = nullptr;
    bool unread = complete && payload_left_unread(fileno(pipe));
    int status = pclose(pipe);
    bool failed = unread || command_failed(status);
    if (failed) report_failed_command("%s: extraction of %s failed\n", extract.archive_path, s.output_name, extract.command);
    free(extract.command);
    extract.command = nullptr;
    return !failed;
}

// The question goes to standard output, as the command's own output does.
int run_command(const char* archive_path, const char* output_name, const char* command) {
    fflush(stdout);
    if (!settings.verbose_output) return run_shell(archive_path, output_name, command);
    ShownText text;
    before_message();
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
        if (c == 'Y') return run_shell(archive_path, output_name, command);
        before_message();
        printf("\n? (y/n): ");
    }
}

}  // namespace sxpak

// The entry: probe for a payload, parse the options, run one mode, exit.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "base/cpu_features.h"
#include "driver/build/build.h"
#include "driver/command_line.h"
#include "driver/common/container.h"
#include "driver/common/output_checks.h"
#include "driver/common/settings.h"
#include "driver/extract/extraction.h"
#include "driver/list/listing.h"
#include "driver/options.h"

using namespace sxpak;

namespace {

#ifndef SXPAK_PROJECT_VERSION
#define SXPAK_PROJECT_VERSION "unknown"
#endif

[[noreturn]] void print_version() {
    printf("Version: %s\nsxpak %s\n", version_ident, SXPAK_PROJECT_VERSION);
    exit(fflush(stdout) == 0 && !ferror(stdout) ? 0 : 1);
}

[[noreturn]] void print_help(int archive_mode) {
    print_help_to(stdout, archive_mode);
    exit(fflush(stdout) == 0 && !ferror(stdout) ? 0 : 1);
}

// --help and --version anywhere among the options; a -u before --help asks
// for the archive's help. Option arguments (as in -C --help) are skipped.
int find_long_option(int argc, char** argv, bool* utility_first) {
    OptionScan look{argc, argv, true};
    ScannedOption found;
    for (ScanResult result; argc > 0 && (result = next_option(look, found, true)) != ScanResult::end;) {
        if (result != ScanResult::option) continue;
        int code = found.entry->code;
        if (code == 'u') *utility_first = true;
        if (code == option_help || code == option_version) return code;
    }
    return 0;
}

// Looks for a payload in the program's own file; 1 when there is one. The
// header strings stay in their buffers for the usage and the run.
int probe_own_file(const char* self) {
    int probe = locate_payload(self);
    if (probe >= 0) {
        close(probe);
        return 1;
    }
    if (probe == payload_bad_header) fatal_exit();
    return 0;
}

// Started with 0, 1 or 2 closed, the next file opened would take its
// number: messages would land in the payload or the archive. /dev/null
// takes it, opened the other way round, so that using it still fails
// as on a closed descriptor (a listing to a closed output is no success).
void fill_standard_descriptors() {
    for (int fd = 0; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        if (open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY) != fd) _exit(1);
    }
}

// -u names the archives to list; an archive run as itself lists itself.
[[noreturn]] void list_mode(const CommandLine& line, const char* self) {
    if (line.operand_count == 0 || (line.archive_mode && !line.utility)) {
        refuse_output_as_input(&self, 1, own_executable());
        exit(list_archives(stream, &self, 1));
    }
    refuse_output_as_input(line.operands, line.operand_count);
    exit(list_archives(stream, line.operands, line.operand_count));
}

[[noreturn]] void build_mode(const CommandLine& line) {
    if (line.operand_count == 0) {
        print_usage(0);
        fail("%s: what files do you want to compress?\n", diagnostics.program_name);
    }
    check_build_request(line.operands, line.operand_count);
    build_archive(stream, line.operands, line.operand_count);
}

[[noreturn]] void extraction_mode(const CommandLine& line, const char* self) {
    const char* archive = self;
    if (line.utility) {
        if (line.operand_count == 0) {
            print_usage(1);
            fail("%s: what archive do you want to extract?\n", diagnostics.program_name);
        }
        archive = line.operands[0];
    }
    if (settings.extract_only) {
        if (line.utility)
            refuse_output_as_input(&archive, 1);
        else
            refuse_output_as_input(&archive, 1, own_executable());
        refuse_terminal_output("the payload");
    }
    exit(run_extraction(stream, archive) == 0 ? 0 : 1);
}

}  // namespace

int main(int argc, char** argv) {
    fill_standard_descriptors();
    // A closed pipe must reach the write-error exit, not kill the process.
    signal(SIGPIPE, SIG_IGN);
    // An ignored SIGCHLD, inherited through exec, would leave no status to wait for.
    signal(SIGCHLD, SIG_DFL);
    probe_cpu_features();

    const char* self = argc > 0 && argv[0] != nullptr ? argv[0] : "sxpak";
    diagnostics.program_name = self;
    set_program_name_pointer(self);
    memset(&archive_header, 0, sizeof archive_header);

    bool utility_first = false;
    int long_option = find_long_option(argc, argv, &utility_first);
    if (long_option == option_version) print_version();

    int archive_mode = probe_own_file(self);
    if (long_option == option_help) {
        if (archive_header.comment[0] == '\0')
            snprintf(archive_header.comment, sizeof archive_header.comment, "Self-Extracting archive file");
        print_help(archive_mode || utility_first);
    }

    const CommandLine line = parse_command_line(argc, argv, archive_mode);
    if (settings.list_mode) list_mode(line, self);
    if (!line.archive_mode && settings.payload_check == PayloadCheck::only)
        fail("%s: --check checks an archive: %s -u --check ARCHIVE\n", diagnostics.program_name,
             diagnostics.program_name);
    if (!line.archive_mode) build_mode(line);
    extraction_mode(line, self);
}

// The entry: probe for a payload, parse the options, run one mode, exit.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/cpu_features.h"
#include "driver/container.h"
#include "driver/extraction.h"
#include "driver/listing.h"
#include "driver/options.h"
#include "driver/parallel_build.h"
#include "driver/payload_check.h"
#include "driver/progress.h"
#include "driver/settings.h"
#include "deflate/deflater.h"
#include "gzstream/compress.h"
#include "gzstream/stream.h"
#include "lib/escape.h"
#include "lib/path.h"

using namespace sxpak;

namespace {

#ifndef SXPAK_PROJECT_VERSION
#define SXPAK_PROJECT_VERSION "unknown"
#endif

[[noreturn]] void refuse(const char* what, int letter) {
    fail("%s: %s of -%c is too long (at most %d characters)\n", diagnostics.program_name, what, letter,
         path_buffer_size - 1);
}

void copy_argument(char* buffer, const char* argument, int letter) {
    size_t length = strlen(argument);
    if (length >= static_cast<size_t>(path_buffer_size)) refuse("the argument", letter);
    memcpy(buffer, argument, length + 1);
}

// -L and --level: a whole number from 1 to 12, nothing else.
void take_level_option(const char* text) {
    int level = 0;
    const char* p = text;
    while (*p >= '0' && *p <= '9' && level <= max_level) level = level * 10 + (*p++ - '0');
    if (p == text || *p != '\0' || level_lookup(level) == nullptr) {
        char shown[escaped_size(64)];
        char cut[65];
        snprintf(cut, sizeof cut, "%s", text);
        fail("%s: the compression level must be a number from 1 to 12, not '%s'\n", diagnostics.program_name,
             escape_text(cut, shown, sizeof shown));
    }
    settings.compression_level = level;
}

// Builds "<prefix><value>" as one FeatureList item and appends it.
void add_feature_item(const char* prefix, const char* value, const char* origin) {
    char item[item_buffer_size];
    int n = snprintf(item, sizeof item, "%s%s", prefix, value);
    if (n < 0 || n >= static_cast<int>(sizeof item)) {
        fail("%s: the feature list item for %s is too long (at most %d characters)\n",
             diagnostics.program_name, origin, item_buffer_size - 1);
    }
    if (feature_add(item) != 0) {
        fail("%s: the feature list would exceed %d characters at %s\n", diagnostics.program_name,
             path_buffer_size - 1, origin);
    }
}

// Texts that would change how the FeatureList reads back: its separator, and
// the keys that lookups find anywhere in the list.
constexpr const char* feature_keys[] = {"NOCOMPR=", "NAME=", "VFYFS=", "FSSUB="};

// The first piece of value that cannot go into a FeatureList item, or null.
const char* feature_conflict(const char* value) {
    if (strchr(value, ',') != nullptr) return "a comma";
    for (const char* key : feature_keys)
        if (strstr(value, key) != nullptr) return key;
    return nullptr;
}

[[noreturn]] void refuse_feature_text(const char* what, const char* value, const char* conflict) {
    char shown[escaped_size(item_buffer_size)];
    fail("%s: %s must not contain %s: %s\n", diagnostics.program_name, what, conflict,
         escape_text(value, shown, sizeof shown));
}

// Options that add a FeatureList item; what the build needs of them.
struct SpaceOptions {
    int vfyfs_count = 0;
    int fssub_count = 0;
    const char* short_fssub = nullptr;
    const char* short_vfyfs = nullptr;
    bool raw = false;                     // -a was given
    const char* keyword_value = nullptr;  // a -V or -S value holding the raw-payload keyword
    const char* path_fssub = nullptr;   // not one name: a '/' in it, or ".."
};

// Readers find the raw-payload keyword anywhere in the list, so without -a
// it must not turn up inside another item.
constexpr const char* raw_keyword = "NOCOMPR";

SpaceOptions space_options;

void add_value_item(const char* prefix, const char* value, int letter) {
    char what[] = "the value of -?";
    what[sizeof what - 2] = static_cast<char>(letter);
    if (const char* conflict = feature_conflict(value)) refuse_feature_text(what, value, conflict);
    if (letter == 'V') {
        ++space_options.vfyfs_count;
        if (strlen(value) < 2 && space_options.short_vfyfs == nullptr) space_options.short_vfyfs = value;
    }
    if (letter == 'S') {
        ++space_options.fssub_count;
        if (strlen(value) < 2 && space_options.short_fssub == nullptr) space_options.short_fssub = value;
        if ((strchr(value, '/') != nullptr || strcmp(value, "..") == 0) && space_options.path_fssub == nullptr)
            space_options.path_fssub = value;
    }
    if (strstr(value, raw_keyword) != nullptr && space_options.keyword_value == nullptr)
        space_options.keyword_value = value;
    add_feature_item(prefix, value, letter == 'V' ? "-V" : "-S");
}

// The space check needs a sub-directory to link: -V without it, or with a
// name of one character ("." or "/" included), makes archives that cannot run.
void check_space_options() {
    if (space_options.vfyfs_count > 0 && space_options.fssub_count == 0) {
        fail("%s: -V needs -S naming the sub-directory the archive unpacks into\n",
             diagnostics.program_name);
    }
    if (space_options.short_fssub != nullptr) {
        fail("%s: the name given to -S must have at least 2 characters\n", diagnostics.program_name);
    }
    // Runs refuse it too: the directory is made on each filesystem the search
    // tries, and the link beside VFYFS.
    if (space_options.path_fssub != nullptr) {
        fail("%s: the name given to -S must be a single directory name without '/'\n", diagnostics.program_name);
    }
    // Runs refuse a VFYFS of one character ("/" included) as well.
    if (space_options.short_vfyfs != nullptr) {
        fail("%s: the directory given to -V must have at least 2 characters\n", diagnostics.program_name);
    }
}

// An archive or payload on a terminal is noise at best, control sequences at worst.
void refuse_terminal_output(const char* what) {
    if (!isatty(STDOUT_FILENO)) return;
    fail("%s: refusing to write %s to a terminal; redirect standard output to a file\n",
         diagnostics.program_name, what);
}

// An input that is also the output would be read while it grows, or an
// archive overwritten by its own payload or listing. file, when not null, is
// where the first operand really is (the program's own file).
void refuse_output_as_input(const char* const* operands, int count, const char* file = nullptr) {
    struct stat out;
    if (fstat(STDOUT_FILENO, &out) != 0 || !S_ISREG(out.st_mode)) return;
    for (int i = 0; i < count; ++i) {
        struct stat in;
        const char* path = i == 0 && file != nullptr ? file : operands[i];
        if (stat(path, &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
            fail("%s: %s: input file is the output file\n", diagnostics.program_name, operands[i]);
        }
    }
}

void refuse_raw_keyword(const char* name) {
    if (space_options.raw) return;
    char shown[escaped_size(item_buffer_size)];
    if (strstr(name, raw_keyword) != nullptr) {
        fail("%s: %s: a first file whose name contains %s would make the archive store its payload "
             "uncompressed; rename the file, or use -a to store the files uncompressed\n",
             diagnostics.program_name, escape_text(name, shown, sizeof shown), raw_keyword);
    }
    if (space_options.keyword_value != nullptr) {
        fail("%s: %s: a -V or -S value that contains %s would make the archive store its payload "
             "uncompressed; choose another name, or use -a to store the files uncompressed\n",
             diagnostics.program_name, escape_text(space_options.keyword_value, shown, sizeof shown),
             raw_keyword);
    }
}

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

// The argument of -j: a number of threads from 1 to max_jobs.
int parse_jobs(const char* text) {
    int n = thread_count_of(text);
    if (n == 0) {
        char shown[escaped_size(item_buffer_size)];
        fail("%s: -j takes a number of threads from 1 to %d, not '%s'\n", diagnostics.program_name, max_jobs,
             escape_text(text, shown, sizeof shown));
    }
    return static_cast<int>(n);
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

[[noreturn]] void build_archive(char** operands, int count) {
    stream.output_fd = STDOUT_FILENO;
    snprintf(stream.output_name, sizeof stream.output_name, "stdout");
    for (int i = 0; i < count; ++i) {
        if (strlen(operands[i]) >= stream_name_size) {
            fail("%s: file name too long (at most %u characters): %.40s...\n", diagnostics.program_name,
                 stream_name_size - 1, operands[i]);
        }
    }
    // The list has no quoting: a name that reads back as more items is refused.
    const char* name = last_path_component(operands[0]);
    if (const char* conflict = feature_conflict(name)) refuse_feature_text("the first file's name", name, conflict);
    check_space_options();
    refuse_raw_keyword(name);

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
    bool summed = raw && raw_build_sum(operands, count, opened, raw_sum);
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
    if (write_preamble(settings.preamble_path, stream.output_fd) != 0) fatal_exit();
    const BuildJobs build = {settings.jobs > 0 ? settings.jobs : usable_cpus(), level};
    if (!raw && build.threads > 1 && count > 1 &&
        build_members_parallel(stream, *deflater, Operands{operands, count, opened}, build))
        exit(diagnostics.exit_status != 0 ? 1 : 0);
    RawSum copied;
    for (int i = 0; i < count; ++i) {
        snprintf(stream.input_name, sizeof stream.input_name, "%s", operands[i]);
        int in = opened[i] >= 0 ? opened[i] : open(operands[i], O_RDONLY);
        if (in < 0) {
            report_file_error(operands[i], errno);
            diagnostics.exit_status = 1;  // the archive lacks a file that was asked for
            continue;
        }
        progress_begin_file(in, 0);
        if (raw) {
            if (copy_summed(in, stream.output_fd, copied) < 0) {
                report_file_error(operands[i], errno);
                diagnostics.exit_status = 1;
            }
        } else {
            compress_operand(stream, *deflater, in, build);
        }
        progress_end();
        close(in);
    }
    if (summed && diagnostics.exit_status == 0 && raw_sum_fault(raw_sum, copied) != nullptr)
        fail("%s: a file changed while the archive was built: its data does not match its check\n",
             diagnostics.program_name);
    exit(diagnostics.exit_status != 0 ? 1 : 0);
}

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

}  // namespace

int main(int argc, char** argv) {
    // Started with 0, 1 or 2 closed, the next file opened would take its
    // number: messages would land in the payload or the archive. /dev/null
    // takes it, opened the other way round, so that using it still fails
    // as on a closed descriptor (a listing to a closed output is no success).
    for (int fd = 0; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        if (open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY) != fd) _exit(1);
    }
    // A closed pipe must reach the write-error exit, not kill the process.
    signal(SIGPIPE, SIG_IGN);
    // An ignored SIGCHLD, inherited through exec, would leave no status to wait for.
    signal(SIGCHLD, SIG_DFL);
    probe_cpu_features();

    const char* self = argc > 0 && argv[0] != nullptr ? argv[0] : "sxpak";
    diagnostics.program_name = self;
    set_program_name_pointer(self);
    memset(&archive_header, 0, sizeof archive_header);
    memset(settings.preamble_path, 0, sizeof settings.preamble_path);
    memset(settings.temp_path, 0, sizeof settings.temp_path);

    bool utility_first = false;
    int long_option = find_long_option(argc, argv, &utility_first);
    if (long_option == option_version) print_version();

    int archive_mode = probe_own_file(self);
    int utility = 0;
    if (long_option == option_help) {
        if (archive_header.comment[0] == '\0')
            snprintf(archive_header.comment, sizeof archive_header.comment, "Self-Extracting archive file");
        print_help(archive_mode || utility_first);
    }

    // Options in command-line order, wherever they stand; whether one is
    // honoured depends on the mode at that point, so -u affects what follows.
    OptionScan scan{argc, argv};
    ScannedOption found;
    ValueSlip slip;
    for (ScanResult result; argc > 0 && (result = next_option(scan, found)) != ScanResult::end;) {
        if (result == ScanResult::error) {
            print_usage(archive_mode);
            fatal_exit();
        }
        note_slip(slip, found);
        const OptionEntry& option = *found.entry;
        if (option.honoured == Honoured::building && archive_mode) continue;
        if (option.honoured == Honoured::archive && !archive_mode) continue;
        const char* argument = found.argument;
        switch (option.code) {
            case 'u': archive_mode = utility = 1; break;
            case 'c': settings.stdout_output = 1; break;
            case 'v': settings.verbose_output = 1; break;
            case 'x': settings.extract_only = 1; break;
            case 'n': settings.no_run_command = 1; break;
            case 'l': settings.list_mode = 1; break;
            case 'a':
                add_feature_item(raw_keyword, "", "-a");
                space_options.raw = true;
                break;
            case 'V': add_value_item("VFYFS=", argument, 'V'); break;
            case 'S': add_value_item("FSSUB=", argument, 'S'); break;
            case 't': copy_argument(settings.temp_path, argument, 't'); break;
            case 'p': copy_argument(settings.preamble_path, argument, 'p'); break;
            case 'C': copy_argument(archive_header.comment, argument, 'C'); break;
            case 'r': copy_argument(archive_header.run_command, argument, 'r'); break;
            case 'f': copy_argument(archive_header.extract_command, argument, 'f'); break;
            case 'j': settings.jobs = parse_jobs(argument); break;
            case 'L': take_level_option(argument); break;
            case option_check: settings.payload_check = PayloadCheck::only; break;
            case option_no_check: settings.payload_check = PayloadCheck::skip; break;
            default:  // -h, -?
                print_usage(archive_mode);
                fatal_exit();
        }
    }
    int operand_count = scan.operand_count;
    char** operands = argv + 1;
    // Before anything is opened or run: whether the mode is archive mode is
    // known only now (-u may come last).
    if (archive_mode && slip.entry != nullptr) refuse_slip(slip);

    if (archive_header.comment[0] == '\0')
        snprintf(archive_header.comment, sizeof archive_header.comment, "Self-Extracting archive file");
    if (settings.preamble_path[0] == '\0') {
        const char* found = own_executable();
        if (found != nullptr && strlen(found) < sizeof settings.preamble_path)
            memcpy(settings.preamble_path, found, strlen(found) + 1);
    }

    if (settings.list_mode) {
        // -u names the archives to list; an archive run as itself lists itself.
        if (operand_count == 0 || (archive_mode && !utility)) {
            refuse_output_as_input(&self, 1, own_executable());
            exit(list_archives(&self, 1));
        }
        refuse_output_as_input(operands, operand_count);
        exit(list_archives(operands, operand_count));
    }
    if (!archive_mode && settings.payload_check == PayloadCheck::only)
        fail("%s: --check checks an archive: %s -u --check ARCHIVE\n", diagnostics.program_name,
             diagnostics.program_name);
    if (operand_count == 0 && !archive_mode) {
        print_usage(0);
        fail("%s: what files do you want to compress?\n", diagnostics.program_name);
    }
    if (!archive_mode) build_archive(operands, operand_count);

    const char* archive = self;
    if (utility) {
        if (operand_count == 0) {
            print_usage(1);
            fail("%s: what archive do you want to extract?\n", diagnostics.program_name);
        }
        archive = operands[0];
    }
    // The operands after the archive go to the run command as $1, $2...; with
    // -u the archive's name is no argument of it.
    int first = utility ? 1 : 0;
    if (first < operand_count) {
        settings.run_arguments = operands + first;
        settings.run_argument_count = operand_count - first;
    }
    if (settings.extract_only) {
        if (utility)
            refuse_output_as_input(&archive, 1);
        else
            refuse_output_as_input(&archive, 1, own_executable());
        refuse_terminal_output("the payload");
    }
    exit(run_extraction(archive) == 0 ? 0 : 1);
}

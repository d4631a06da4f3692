#include "driver/command_line.h"

#include <cstdio>
#include <cstring>

#include "base/diagnostics.h"
#include "deflate/format/level.h"
#include "driver/build/parallel_build.h"
#include "driver/common/container.h"
#include "driver/common/feature_items.h"
#include "driver/common/settings.h"
#include "driver/options.h"
#include "gzstream/stream.h"
#include "lib/escape.h"
#include "lib/path.h"

namespace sxpak {

namespace {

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
    parsed_settings.compression_level = level;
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

// One option met in command-line order; archive_mode and utility may change.
void take_option(const ScannedOption& found, CommandLine& line) {
    const OptionEntry& option = *found.entry;
    if (option.honoured == Honoured::building && line.archive_mode) return;
    if (option.honoured == Honoured::archive && !line.archive_mode) return;
    const char* argument = found.argument;
    switch (option.code) {
        case 'u': line.archive_mode = line.utility = 1; break;
        case 'c': parsed_settings.stdout_output = 1; break;
        case 'v': parsed_settings.verbose_output = 1; break;
        case 'x': parsed_settings.extract_only = 1; break;
        case 'n': parsed_settings.no_run_command = 1; break;
        case 'l': parsed_settings.list_mode = 1; break;
        case 'a':
            add_feature_item(raw_keyword, "", "-a");
            space_options.raw = true;
            break;
        case 'V': add_value_item("VFYFS=", argument, 'V'); break;
        case 'S': add_value_item("FSSUB=", argument, 'S'); break;
        case 't': copy_argument(parsed_settings.temp_path, argument, 't'); break;
        case 'p': copy_argument(parsed_settings.preamble_path, argument, 'p'); break;
        case 'C': copy_argument(archive_header.comment, argument, 'C'); break;
        case 'r': copy_argument(archive_header.run_command, argument, 'r'); break;
        case 'f': copy_argument(archive_header.extract_command, argument, 'f'); break;
        case 'j': parsed_settings.jobs = parse_jobs(argument); break;
        case 'L': take_level_option(argument); break;
        case option_check: parsed_settings.payload_check = PayloadCheck::only; break;
        case option_no_check: parsed_settings.payload_check = PayloadCheck::skip; break;
        default:  // -h, -?
            print_usage(line.archive_mode);
            fatal_exit();
    }
}

}  // namespace

CommandLine parse_command_line(int argc, char** argv, int archive_mode) {
    CommandLine line{argv + 1, 0, archive_mode, 0};
    // Options in command-line order, wherever they stand; whether one is
    // honoured depends on the mode at that point, so -u affects what follows.
    OptionScan scan{argc, argv};
    ScannedOption found;
    ValueSlip slip;
    for (ScanResult result; argc > 0 && (result = next_option(scan, found)) != ScanResult::end;) {
        if (result == ScanResult::error) {
            print_usage(line.archive_mode);
            fatal_exit();
        }
        note_slip(slip, found);
        take_option(found, line);
    }
    line.operand_count = scan.operand_count;
    // Before anything is opened or run: whether the mode is archive mode is
    // known only now (-u may come last).
    if (line.archive_mode && slip.entry != nullptr) refuse_slip(slip);

    if (archive_header.comment[0] == '\0')
        snprintf(archive_header.comment, sizeof archive_header.comment, "Self-Extracting archive file");
    if (parsed_settings.preamble_path[0] == '\0') {
        const char* own = own_executable();
        if (own != nullptr && strlen(own) < sizeof parsed_settings.preamble_path)
            memcpy(parsed_settings.preamble_path, own, strlen(own) + 1);
    }
    // The operands after the archive go to the run command as $1, $2...; with
    // -u the archive's name is no argument of it.
    int first = line.utility ? 1 : 0;
    if (first < line.operand_count) {
        parsed_settings.run_arguments = line.operands + first;
        parsed_settings.run_argument_count = line.operand_count - first;
    }
    return line;
}

void check_build_request(char* const* operands, int count) {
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

}

}  // namespace sxpak

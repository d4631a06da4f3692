// The command-line options: one table that the parser, the usage lines and
// --help all read, and a parser that takes options before and after operands.
#pragma once

#include <cstdio>
#include <span>

namespace sxpak {

// When an option takes effect: -u switches to archive mode for the options
// that follow it.
enum class Honoured : unsigned char { always, building, archive };

// Where an option is shown besides the build-mode --help.
inline constexpr unsigned char in_build_usage = 1;    // the build usage line
inline constexpr unsigned char in_archive_usage = 2;  // the archive usage line
inline constexpr unsigned char in_archive_help = 4;   // the archive's option lines

// Codes of the options that have no letter.
inline constexpr int option_help = 256;
inline constexpr int option_version = 257;
inline constexpr int option_check = 258;
inline constexpr int option_no_check = 259;

struct OptionEntry {
    int code;                   // the letter, or a code above 255
    const char* long_name;      // without "--", or null
    bool takes_argument;
    Honoured honoured;
    unsigned char shown;
    const char* argument_name;  // for the usage lines
    const char* help;           // one line, or null for an alias
};

inline constexpr OptionEntry option_table[] = {
    {'h', nullptr, false, Honoured::always, in_build_usage | in_archive_usage | in_archive_help, nullptr,
     "show this help"},
    {'?', nullptr, false, Honoured::always, 0, nullptr, nullptr},
    {'u', nullptr, false, Honoured::always, in_build_usage | in_archive_help, nullptr,
     "use as utility to decompress archive specified on command-line"},
    {'c', nullptr, false, Honoured::always, in_build_usage | in_archive_usage | in_archive_help, nullptr,
     "extract to stdout instead of archive name"},
    {'l', nullptr, false, Honoured::always, in_build_usage | in_archive_usage | in_archive_help, nullptr,
     "list compression statistics"},
    {'n', nullptr, false, Honoured::always, in_archive_usage | in_archive_help, nullptr,
     "do not run install command after deflating archive"},
    {'v', nullptr, false, Honoured::always, in_build_usage | in_archive_usage | in_archive_help, nullptr,
     "verbose output"},
    {'t', nullptr, true, Honoured::archive, in_archive_usage | in_archive_help, "path",
     "temp path for decompression if archive allows"},
    {'x', nullptr, false, Honoured::always, in_archive_usage | in_archive_help, nullptr,
     "extract only. do not deflate the archive"},
    {'a', nullptr, false, Honoured::building, in_build_usage, nullptr, "store the files uncompressed (raw payload)"},
    {'p', nullptr, true, Honoured::always, in_build_usage, "sxpak_path",
     "executable copied as the archive's preamble (default: this program)"},
    {'C', nullptr, true, Honoured::always, in_build_usage, "'comment'", "comment shown when the archive runs"},
    {'f', nullptr, true, Honoured::always, in_build_usage, "'extract_shell_cmds'",
     "shell command that reads the unpacked data on its standard input"},
    {'r', nullptr, true, Honoured::always, in_build_usage, "'run_program_after_extraction'",
     "shell command run after a successful extraction"},
    {'V', nullptr, true, Honoured::building, in_build_usage, "'filesystem'",
     "directory whose filesystem must have room for the unpacked data"},
    {'S', nullptr, true, Honoured::building, in_build_usage, "'fssub'",
     "sub-directory of -V that the archive unpacks into"},
    {'j', "jobs", true, Honoured::building, 0, "N", "compress on N threads (default: the CPUs this process may use)"},
    {'L', "level", true, Honoured::building, 0, "N",
     "compression level from 1 to 12 (default 9; 10 to 12: smaller, several times slower)"},
    {option_check, "check", false, Honoured::always, in_archive_help, nullptr,
     "check the archive's data and exit: nothing is unpacked or run"},
    {option_no_check, "no-check", false, Honoured::always, in_archive_help, nullptr,
     "unpack without checking the data first"},
    {option_help, "help", false, Honoured::always, in_archive_help, nullptr, "show this help and exit"},
    {option_version, "version", false, Honoured::always, in_archive_help, nullptr, "show the version and exit"},
};

// The order of the archive's option lines, which is not the table's.
inline constexpr char archive_help_order[] = "hulcxntv";

constexpr bool archive_help_order_complete() {
    int lettered = 0;
    for (const OptionEntry& entry : option_table) {
        if (!(entry.shown & in_archive_help) || entry.code > 255) continue;
        ++lettered;
        bool listed = false;
        for (const char* letter = archive_help_order; *letter != '\0'; ++letter)
            listed = listed || *letter == entry.code;
        if (!listed) return false;
    }
    return lettered == static_cast<int>(sizeof archive_help_order - 1);
}
static_assert(archive_help_order_complete(), "archive_help_order must list every lettered archive help option once");

// Walks a command line the way GNU tools do: every option in command-line
// order, wherever it stands, and "--" ends the options. Operands are moved
// to the front of argv (argv[1] on) unless look_only is set.
struct OptionScan {
    int argc = 0;
    char** argv = nullptr;
    bool look_only = false;
    std::span<const OptionEntry> table = option_table;
    int index = 1;                  // the next word
    const char* cluster = nullptr;  // letters left in a word such as -cv
    int operand_count = 0;
    int operands_before_end = -1;   // operands met before "--", or -1 without one
};

struct ScannedOption {
    const OptionEntry* entry = nullptr;
    const char* argument = nullptr;
    bool joined = false;  // the argument is the rest of a word of letters, as "x" in -Cx
};

enum class ScanResult { option, end, error };

// The next option. An unknown option or a missing or unwanted argument is
// reported on standard error (unless quiet) and yields error.
ScanResult next_option(OptionScan& scan, ScannedOption& out, bool quiet = false);

// In archive mode an option's value that is itself an option, as in
// "-u -L -x app.run", or letters run on after an option that does nothing
// there, as in "-u -Cx app.run", is a slip: taken as a value, it would turn
// an inspection into a run.
struct ValueSlip {
    const OptionEntry* entry = nullptr;
    const char* value = nullptr;
};

// Keeps the first slip among the options met.
void note_slip(ValueSlip& slip, const ScannedOption& found);

// "option -L needs a value, not '-x'", or the like for -Cx; exit 1.
[[noreturn]] void refuse_slip(const ValueSlip& slip);

// The version line and the usage of build or archive mode, to stderr.
void print_usage(int archive_mode);

// The same to another stream.
void print_usage_to(FILE* out, int archive_mode);

// The usage and a line for every option (--help), to out.
void print_help_to(FILE* out, int archive_mode);

}  // namespace sxpak

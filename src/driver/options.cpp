/*
 * Scans the command line one option at a time against an option table, and prints usage and help
 * texts built from that same table. next_option walks argv from scan.index: a word of letters is
 * kept in scan.cluster and taken letter by letter over later calls, a word starting with two
 * dashes is matched whole by name, and other words are moved down as operands. An option taking a
 * value consumes the rest of its cluster, the text after '=', or the next word, whatever that
 * holds. note_slip then keeps the first suspect value for refuse_slip to report, and quiet
 * silences every scanning message.
 */
#include "driver/options.h"

#include <cstring>

#include "base/diagnostics.h"
#include "driver/common/container.h"
#include "driver/common/settings.h"
#include "lib/escape.h"

namespace sxpak {

namespace {

// Returns the first entry whose code equals the letter read as an unsigned byte; a null letter
// never matches.
const OptionEntry* find_letter(std::span<const OptionEntry> table, char letter) {
    for (const OptionEntry& entry : table)
        if (entry.code == static_cast<unsigned char>(letter) && letter != '\0') return &entry;
    return nullptr;
}

// A long name matches whole: "--help" and "--help=x", never "--he".
const OptionEntry* find_long(std::span<const OptionEntry> table, const char* word, size_t length) {
    for (const OptionEntry& entry : table)
        if (entry.long_name != nullptr && strlen(entry.long_name) == length && memcmp(entry.long_name, word, length) == 0)
            return &entry;
    return nullptr;
}

// Arguments come from anyone: their control bytes are shown, not sent.
void report_word(const char* format, const char* word, bool quiet) {
    if (quiet) return;
    char shown[escaped_size(64)];
    char cut[65];
    // Only the first 64 bytes of the word are escaped, which is the length shown is sized for.
    snprintf(cut, sizeof cut, "%s", word);
    report(format, diagnostics.program_name, escape_text(cut, shown, sizeof shown));
}

void report_letter(const char* format, char letter, bool quiet) {
    char word[2] = {letter, '\0'};
    report_word(format, word, quiet);
}

// word still starts with "--"; the name ends at the first '=', so "--name=a=b" looks up "name"
// with the value "a=b".
ScanResult scan_long(OptionScan& scan, const char* word, ScannedOption& out, bool quiet) {
    const char* name = word + 2;
    const char* equals = strchr(name, '=');
    size_t length = equals ? static_cast<size_t>(equals - name) : strlen(name);
    const OptionEntry* entry = find_long(scan.table, name, length);
    if (entry == nullptr) {
        report_word("%s: unrecognized option '%s'\n", word, quiet);
        return ScanResult::error;
    }
    out.entry = entry;
    out.argument = nullptr;
    out.joined = false;
    if (!entry->takes_argument) {
        if (equals == nullptr) return ScanResult::option;
        report_word("%s: option '--%s' doesn't allow an argument\n", entry->long_name, quiet);
        return ScanResult::error;
    }
    // An empty value after '=' still counts as a value. Without '=', the next word is consumed
    // even when it starts with a dash, which note_slip can later flag.
    if (equals != nullptr) {
        out.argument = equals + 1;
    } else if (scan.index < scan.argc && scan.argv[scan.index] != nullptr) {
        out.argument = scan.argv[scan.index++];
    } else {
        report_word("%s: option '--%s' requires an argument\n", entry->long_name, quiet);
        return ScanResult::error;
    }
    return ScanResult::option;
}

// Takes one letter from the pending cluster. For "-ab" where b takes a value, the first call
// returns a and leaves "b"; the second call finds b at the end of the cluster and consumes the
// next word.
ScanResult scan_letter(OptionScan& scan, ScannedOption& out, bool quiet) {
    char letter = *scan.cluster++;
    const OptionEntry* entry = find_letter(scan.table, letter);
    // ':' and '-' inside a cluster are no options either.
    if (entry == nullptr || entry->code > 255) {
        scan.cluster = nullptr;
        report_letter("%s: invalid option -- '%s'\n", letter, quiet);
        return ScanResult::error;
    }
    out.entry = entry;
    out.argument = nullptr;
    out.joined = false;
    if (entry->takes_argument) {
        // Whatever is left of the cluster is the value, as in "-bfoo", and is marked joined for
        // note_slip.
        if (*scan.cluster != '\0') {
            out.argument = scan.cluster;
            out.joined = true;
        } else if (scan.index < scan.argc && scan.argv[scan.index] != nullptr) {
            out.argument = scan.argv[scan.index++];
        } else {
            scan.cluster = nullptr;
            report_letter("%s: option requires an argument -- '%s'\n", letter, quiet);
            return ScanResult::error;
        }
        scan.cluster = nullptr;
    }
    // An exhausted cluster is cleared so that the next call reads a new word rather than an empty
    // cluster.
    if (scan.cluster != nullptr && *scan.cluster == '\0') scan.cluster = nullptr;
    return ScanResult::option;
}

// After the scan, argv[1] to argv[operand_count] hold the operands in order; a look_only scan only
// counts them.
void keep_operand(OptionScan& scan, char* word) {
    // Operands only move down, onto words already read.
    if (!scan.look_only) scan.argv[1 + scan.operand_count] = word;
    ++scan.operand_count;
}

}  // namespace

ScanResult next_option(OptionScan& scan, ScannedOption& out, bool quiet) {
    if (scan.cluster != nullptr) return scan_letter(scan, out, quiet);
    while (scan.index < scan.argc && scan.argv[scan.index] != nullptr) {
        char* word = scan.argv[scan.index++];
        // Once "--" has been seen, every word is an operand, and a lone "-" is always one.
        if (scan.operands_before_end >= 0 || word[0] != '-' || word[1] == '\0') {
            keep_operand(scan, word);
            continue;
        }
        // operands_before_end records how many operands came before "--"; a second "--" then falls
        // into the branch above and is kept as an operand.
        if (strcmp(word, "--") == 0) {
            scan.operands_before_end = scan.operand_count;
            continue;
        }
        if (word[1] == '-') return scan_long(scan, word, out, quiet);
        scan.cluster = word + 1;
        return scan_letter(scan, out, quiet);
    }
    return ScanResult::end;
}

// Only the first slip is kept. A value is suspect when it starts with a dash, as in "--name -v",
// or when it is joined to an option whose honoured field is not Honoured::archive.
void note_slip(ValueSlip& slip, const ScannedOption& found) {
    if (slip.entry != nullptr || found.argument == nullptr) return;
    bool dashed = found.argument[0] == '-';
    bool ignored_joined = found.joined && found.entry->honoured != Honoured::archive;
    if (dashed || ignored_joined) slip = {found.entry, found.argument};
}

// Names the option "-x" for codes up to 255 and "--name" above that, and shows at most 64 bytes of
// the value, escaped.
void refuse_slip(const ValueSlip& slip) {
    char name[80];
    if (slip.entry->code <= 255) snprintf(name, sizeof name, "-%c", slip.entry->code);
    else snprintf(name, sizeof name, "--%s", slip.entry->long_name);
    char shown[escaped_size(64)];
    char cut[65];
    snprintf(cut, sizeof cut, "%s", slip.value);
    escape_text(cut, shown, sizeof shown);
    // A dashed value gets the needs-a-value message; any other slip reaching here was a joined
    // value.
    if (slip.value[0] == '-') fail("%s: option %s needs a value, not '%s'\n", diagnostics.program_name, name, shown);
    fail("%s: option %s has no effect on an archive and would take '%s' as its value\n", diagnostics.program_name,
         name, shown);
}

void print_usage(int archive_mode) {
    before_message();
    print_usage_to(stderr, archive_mode);
}

// In archive mode the brackets hold the letters flagged in_archive_usage, and the lines after them
// explain the letters in archive_help_order. Otherwise the brackets hold build letters without
// values, and each build option taking a value follows as "[-x name]".
void print_usage_to(FILE* out, int archive_mode) {
    fprintf(out, "Version: %s\n", version_ident);
    if (archive_mode) {
        // The comment comes from the archive: control bytes are shown, not sent.
        static char shown[escaped_size(header_string_size)];
        fprintf(out, "\n%s\n\n", escape_text(archive_header.comment, shown, sizeof shown));
        fprintf(out, "Usage: %s [-", diagnostics.program_name);
        for (const OptionEntry& entry : option_table)
            if (entry.shown & in_archive_usage) fputc(entry.code, out);
        fputs("]\n", out);
        for (const char* letter = archive_help_order; *letter != '\0'; ++letter) {
            const OptionEntry* entry = find_letter(option_table, *letter);
            fprintf(out, "    -%c: %s\n", entry->code, entry->help);
        }
        return;
    }
    fprintf(out, "Usage: %s [-", diagnostics.program_name);
    for (const OptionEntry& entry : option_table)
        if ((entry.shown & in_build_usage) && !entry.takes_argument) fputc(entry.code, out);
    fputc(']', out);
    for (const OptionEntry& entry : option_table)
        if ((entry.shown & in_build_usage) && entry.takes_argument)
            fprintf(out, " [-%c %s]", entry.code, entry.argument_name);
    fputs(" <files...>\n", out);
}

void print_help_to(FILE* out, int archive_mode) {
    print_usage_to(out, archive_mode);
    for (const OptionEntry& entry : option_table) {
        if (entry.help == nullptr) continue;
        bool lettered = entry.code <= 255;
        if (archive_mode && lettered) continue;  // the usage has listed them
        fputs("    ", out);
        if (lettered) fprintf(out, "-%c", entry.code);
        if (lettered && entry.long_name != nullptr) fputs(", ", out);
        if (entry.long_name != nullptr) fprintf(out, "--%s", entry.long_name);
        // Argument names are shown only in the build help.
        if (entry.takes_argument && !archive_mode) fprintf(out, " %s", entry.argument_name);
        fprintf(out, ": %s\n", entry.help);
    }
}

}  // namespace sxpak

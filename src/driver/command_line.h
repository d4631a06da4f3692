// What the command line means: the options read into the Settings and the
// archive header, and the checks a build's operands pass before anything
// is opened.
#pragma once

namespace sxpak {

// What the dispatch needs besides the Settings.
struct CommandLine {
    char** operands;    // argv[1] on, the options taken out
    int operand_count;
    int archive_mode;   // 1: the program is an archive, or -u came
    int utility;        // -u came: the first operand is the archive
};

// Reads every option in command-line order; archive_mode tells whether the
// program's own file holds a payload. Ends the process on a bad option.
[[nodiscard]] CommandLine parse_command_line(int argc, char** argv, int archive_mode);

// The checks of a build's operand names and of the options that add
// FeatureList items, before anything is opened: ends the process on the
// first that fails.
void check_build_request(char* const* operands, int count);

}  // namespace sxpak

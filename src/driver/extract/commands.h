// The archive's two commands: the extract command, fed the payload through
// a pipe, and the run command, run once the extraction has succeeded.
#pragma once

#include <cstddef>
#include <cstdio>

#include "gzstream/stream.h"
#include "lib/escape.h"

namespace sxpak {

constexpr size_t command_size = 2048;

// Stored names and header strings come from the archive: messages show their
// control bytes visibly, so that they cannot rewrite what a terminal shows.
struct ShownName {
    char text[escaped_size(stream_name_size - 1)];
};
struct ShownText {   // a command or another header string
    char text[escaped_size(command_size - 1)];
};

inline const char* shown(const char* name, ShownName& out) { return escape_text(name, out.text, sizeof out.text); }
inline const char* shown(const char* text, ShownText& out) { return escape_text(text, out.text, sizeof out.text); }

// True (reported) when the output name does not stand for a file in the
// current directory.
[[nodiscard]] bool unusable_output_name(const char* output_name);

// Expands %o (output_name) and %p in a template; a malloc'ed text of
// command_size bytes, or null when the result would not fit (already reported).
[[nodiscard]] char* expand_command(const char* template_text, const char* output_name);

// Puts every FeatureList item into the environment.
void feature_export();

// The extract command being fed: the stream's output goes into its pipe.
struct ExtractPipe {
    const char* archive_path = nullptr;
    char* command = nullptr;   // expanded, malloc'ed; freed by close_extract_pipe
    FILE* pipe = nullptr;
};

// Starts the command behind a pipe and points s's output at it; false
// (reported, command freed) when it cannot be started. Until the pipe is
// closed, a write the command refuses and a fatal exit end it too.
[[nodiscard]] bool start_extract_pipe(StreamState& s, ExtractPipe& extract);

// Gives the command the end of its input and waits for it; false (reported)
// when it failed or left part of a complete payload unread.
[[nodiscard]] bool close_extract_pipe(StreamState& s, ExtractPipe& extract, bool complete);

// Runs the expanded run command, after asking in verbose mode; its wait
// status (0 when the user declines). output_name is for the failure report.
[[nodiscard]] int run_command(const char* archive_path, const char* output_name, const char* command);

}  // namespace sxpak

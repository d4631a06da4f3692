// Process-wide settings of one run, read from the command line; only the
// driver sees them. The lower layers get what they need as arguments.
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/diagnostics.h"
#include "gzstream/stream.h"

namespace sxpak {

constexpr int path_buffer_size = 1024;   // preamble_path, temp_path, header strings
constexpr int item_buffer_size = 256;    // one FeatureList item built by the options

// Whether an archive run checks its payload before it unpacks it.
enum class PayloadCheck : unsigned char {
    first,  // check every member, then unpack (the default)
    only,   // --check: check, unpack nothing, run nothing
    skip,   // --no-check: unpack at once; the checks while unpacking stay
};

struct Settings {
    int stdout_output = 0;
    int list_mode = 0;
    int verbose_output = 0;
    int no_run_command = 0;
    int extract_only = 0;
    int compression_level = 9;
    int jobs = 0;  // compressing threads; 0: as many as the process may use CPUs
    char preamble_path[path_buffer_size] = {};
    char temp_path[path_buffer_size] = {};
    // The operands after "--" of an archive run: the run command's $1, $2...
    char* const* run_arguments = nullptr;
    int run_argument_count = 0;
    PayloadCheck payload_check = PayloadCheck::first;
};

// Filled while the options are parsed (driver/command_line.cpp), and by
// harnesses that stand in for the parser; read-only to everything else.
extern Settings parsed_settings;
inline const Settings& settings = parsed_settings;

// The run's gzip stream: what the archive is read from and built into.
extern StreamState stream;

// Version ident printed by the usage.
inline constexpr const char* version_ident = "@(#) sxpak 1.2    5/17/2001 ";

}  // namespace sxpak

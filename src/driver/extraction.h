// The extraction run: what an archive does when it is executed.
#pragma once

namespace sxpak {

// Unpacks the archive at path; 0 on success, anything else is a failure.
[[nodiscard]] int run_extraction(const char* archive_path);

// Expands %o and %p in a template; a malloc'ed text of 2048 bytes, or null
// when the result would not fit (already reported).
[[nodiscard]] char* expand_command(const char* template_text);

// Puts every FeatureList item into the environment.
void feature_export();

struct HeaderResult;

// What a verbose read of a member header noticed: its part number and
// extra field.
void report_header_notes(const HeaderResult& header);

// A header refused for its magic or method: reports it and sets exit_status
// to 1 (true); false for any other status.
bool report_header_refusal(const HeaderResult& header);

}  // namespace sxpak

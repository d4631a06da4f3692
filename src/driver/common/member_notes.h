// What the driver says about a member header, in every mode that reads one.
#pragma once

namespace sxpak {

struct HeaderResult;
struct StreamState;

// What a verbose read of a member header noticed: its part number and
// extra field.
void report_header_notes(const StreamState& s, const HeaderResult& header);

// A header refused for its magic or method: reports it and sets exit_status
// to 1 (true); false for any other status.
bool report_header_refusal(const StreamState& s, const HeaderResult& header);

}  // namespace sxpak

// The gzip member header reader. What the headers say goes into the
// StreamState (member_count, member_time, header_length, member_method).
#pragma once

#include <cstdint>

#include "gzstream/stream.h"

namespace sxpak {

struct HeaderOptions {
    bool keep_name = true;    // take the first member's stored name, cut to its last component, as the output name
    bool every_name = false;  // with keep_name: every member's stored name, not only the first's
};

enum class HeaderStatus {
    ok,
    not_gzip,          // no gzip magic
    unknown_method,    // a method other than 8 (member_method)
    name_too_large,    // the stored name does not fit the output name
    truncated,         // the input ends inside the header
    read_error,        // HeaderResult::error says which
};

// The text of each status, without program or input name; unknown_method's
// takes member_method for its %d.
[[nodiscard]] const char* header_message(HeaderStatus status);

struct HeaderResult {
    HeaderStatus status = HeaderStatus::ok;
    int part = -1;           // the part number, when the header has one
    int extra_length = -1;   // the extra field's size, when it has one
    int error = 0;           // errno of a read_error
};

// Reads a member header from the stream's input. Prints nothing and never
// ends the process: the caller reports the status.
[[nodiscard]] HeaderResult read_member_header(StreamState& s, const HeaderOptions& options);

}  // namespace sxpak

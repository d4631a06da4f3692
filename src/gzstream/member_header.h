// The gzip member header reader and its process-wide state.
#pragma once

#include <cstdint>

namespace sxpak {

extern int member_count;        // headers read in this process
extern uint32_t member_time;    // MTIME of the last header that had one; written into built members
extern int header_length;       // first member's header size plus its 8 trailer bytes
extern int member_method;       // CM of the last header read; -1 before it is known

struct HeaderOptions {
    bool verbose = false;     // report continuation parts and extra fields
    bool keep_name = true;    // take the first member's stored name, cut to its last component, as the output name
};

// Reads a member header from the stream input; 8 when usable, -1 when refused
// (reported, exit_status set).
[[nodiscard]] int read_member_header(const HeaderOptions& options);

}  // namespace sxpak

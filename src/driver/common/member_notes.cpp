/*
 * Turns a member header's read result into messages. Notes leave the exit status alone, while a
 * refusal for a non-gzip magic or an unknown method also sets it to 1 and returns true.
 */
#include "driver/common/member_notes.h"

#include <cstdio>

#include "base/diagnostics.h"
#include "gzstream/member_header.h"
#include "gzstream/stream.h"

namespace sxpak {

void report_header_notes(const StreamState& s, const HeaderResult& header) {
    // A negative part or extra_length counts as absent; only zero and above are reported.
    if (header.part >= 0) report("%s: %s: part number %d\n", diagnostics.program_name, s.input_name, header.part);
    if (header.extra_length >= 0)
        report("%s: %s: extra field of %d bytes ignored\n", diagnostics.program_name, s.input_name,
               header.extra_length);
}

bool report_header_refusal(const StreamState& s, const HeaderResult& header) {
    if (header.status == HeaderStatus::not_gzip) {
        report("%s: %s\n", diagnostics.program_name, header_message(header.status));
    } else if (header.status == HeaderStatus::unknown_method) {
        char text[80];
        // The message for an unknown method is a format that takes the method number; text beyond
        // 80 characters is cut.
        snprintf(text, sizeof text, header_message(header.status), s.member_method);
        report("%s: %s: %s\n", diagnostics.program_name, s.input_name, text);
    } else {
        return false;
    }
    diagnostics.exit_status = 1;
    return true;
}

}  // namespace sxpak

// Decoding and verification of one gzip member.
#pragma once

#include "gzstream/stream.h"

namespace sxpak {

// Decodes the member whose header has just been read; 0, or the process ends.
[[nodiscard]] int decompress_member(StreamState& s, int input_fd, int output_fd);

// What a member's check found.
enum class MemberCheck { ok, bad_data, input_ended, read_error, crc_error, length_error };

// Decodes the member whose header has just been read without writing it
// anywhere, and checks its CRC-32 and length. Damage and read errors are
// returned, not fatal; crc_feed(s, s.output_window, 0) is then the member's
// CRC-32.
[[nodiscard]] MemberCheck check_member(StreamState& s, int input_fd);

// The words for a check's result, as decompress_member reports the fault.
[[nodiscard]] const char* member_check_message(const StreamState& s, MemberCheck result);

}  // namespace sxpak

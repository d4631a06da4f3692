// Decoding and verification of one gzip member.
#pragma once

#include "gzstream/stream.h"

namespace sxpak {

// Decodes the member whose header has just been read; 0, or the process ends.
[[nodiscard]] int decompress_member(StreamState& s, int input_fd, int output_fd);

// What a member's check found.
enum class MemberCheck { ok, bad_data, input_ended, crc_error, length_error };

// Decodes the member whose header has just been read without writing it
// anywhere, and checks its CRC-32 and length. Damage is returned, not fatal;
// a read error still ends the process through input_failure.
[[nodiscard]] MemberCheck check_member(StreamState& s, int input_fd);

// The words for a check's result, as decompress_member reports the fault.
[[nodiscard]] const char* member_check_message(MemberCheck result);

}  // namespace sxpak

// The check a raw payload carries: the CRC-32 and length of its bytes, kept
// as the RAWCHECK item of the FeatureList. A build writes it, a run compares.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/common/settings.h"

namespace sxpak {

// The key of the FeatureList item that carries a raw payload's check:
// RAWCHECK=<CRC-32, 8 hex digits>:<length in bytes, decimal>.
inline constexpr const char* raw_check_key = "RAWCHECK";

// CRC-32 and length of bytes as they go by.
struct RawSum {
    uint32_t crc_register = 0xFFFFFFFFu;
    int64_t length = 0;
};

[[nodiscard]] uint32_t raw_sum_crc(const RawSum& sum);

// Copies in to out (out below 0: only reads), adding what it reads to sum:
// the bytes read, or -1 after a read error (errno). A write error takes the
// stream's output exit.
inline int64_t copy_summed(StreamState& s, int in, int out, RawSum& sum) {
    int64_t copied = copy_descriptor(s, in, out, -1, &sum.crc_register);
    if (copied > 0) sum.length += copied;
    return copied;
}

// The item text for sum into out (at least 40 bytes).
void format_raw_check(const RawSum& sum, char* out, size_t capacity);

// What differs between a stored check and the bytes seen, length first, as
// the fault's words; null when they agree.
[[nodiscard]] const char* raw_sum_fault(const RawSum& stored, const RawSum& seen);

// Reads a stored RAWCHECK value; false when it is malformed.
[[nodiscard]] bool parse_raw_check(const char* text, size_t length, RawSum& out);

}  // namespace sxpak

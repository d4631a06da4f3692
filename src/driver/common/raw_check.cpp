/*
 * Formats and parses the raw-payload check item, key=crc:length, and compares two sums. RawSum
 * keeps the CRC register before its final inversion, so formatting inverts it on the way out and
 * parsing inverts it back, which lets raw_sum_fault compare registers directly.
 */
#include "driver/common/raw_check.h"

#include <cinttypes>
#include <cstdio>

namespace sxpak {

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

uint32_t raw_sum_crc(const RawSum& sum) { return sum.crc_register ^ 0xFFFFFFFFu; }

void format_raw_check(const RawSum& sum, char* out, size_t capacity) {
    snprintf(out, capacity, "%s=%08" PRIx32 ":%" PRId64, raw_check_key, raw_sum_crc(sum), sum.length);
}

bool parse_raw_check(const char* text, size_t length, RawSum& out) {
    // 8 hex digits, ':', then up to 19 decimal digits, which fit 64 bits.
    if (length < 10 || length > 28 || text[8] != ':') return false;
    uint64_t crc = 0;
    uint64_t bytes = 0;
    for (size_t i = 0; i < length; ++i) {
        // Every position, the colon included, is decoded as hex; the colon's -1 is skipped next,
        // and after it a hex letter fails digit > 9, so "0000000a:12" parses but "00000000:1a"
        // does not.
        int digit = hex_digit(text[i]);
        if (i == 8) continue;
        if (digit < 0 || (i > 8 && digit > 9)) return false;
        if (i < 8) crc = crc << 4 | static_cast<uint64_t>(digit);
        else bytes = bytes * 10 + static_cast<uint64_t>(digit);
    }
    // Nineteen decimal digits stay below 2^64, so bytes cannot wrap, but they can exceed
    // INT64_MAX, which this refuses.
    if (bytes > static_cast<uint64_t>(INT64_MAX)) return false;
    out.crc_register = static_cast<uint32_t>(crc) ^ 0xFFFFFFFFu;
    out.length = static_cast<int64_t>(bytes);
    return true;
}

const char* raw_sum_fault(const RawSum& stored, const RawSum& seen) {
    // Length is compared first, so sums differing in both report the length error.
    if (stored.length != seen.length) return "invalid raw data--length error";
    if (stored.crc_register != seen.crc_register) return "invalid raw data--crc error";
    return nullptr;
}

}  // namespace sxpak

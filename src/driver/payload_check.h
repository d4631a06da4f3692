// The check of an archive's payload before anything is unpacked: every
// member's CRC-32 and length, or the RAWCHECK item of a raw payload.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/settings.h"

namespace sxpak {

struct HeaderOptions;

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
inline int64_t copy_summed(int in, int out, RawSum& sum) {
    int64_t copied = copy_descriptor(stream, in, out, -1, &sum.crc_register);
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

// Reads every operand of a raw build once for its check. False, with a
// message that the archive will have no check, when one of them is not a
// regular file (a pipe cannot be read twice). opened[i] is operand i's
// descriptor or -1; descriptors are left at offset 0.
[[nodiscard]] bool raw_build_sum(char* const* operands, int count, const int* opened, RawSum& sum);

// Checks the payload of the archive open on fd before it is unpacked. For a
// compressed payload the first member header has been read (with options);
// the stream is left where it was after that header. 0 when the payload is
// intact or has no check, -1 when it is damaged (reported). With --check it
// also says what it found.
[[nodiscard]] int check_payload(const char* archive_path, int fd, bool raw, const HeaderOptions& options);

// Copies a raw payload from in to out as copy_summed does; when the archive
// has a stored check, the bytes copied must match it (checked again for a
// file that changes under the run), or the process ends with the fault.
[[nodiscard]] int64_t copy_raw_checked(int in, int out);

}  // namespace sxpak

// The check of an archive's payload before anything is unpacked: every
// member's CRC-32 and length, or the RAWCHECK item of a raw payload.
#pragma once

#include <cstdint>

namespace sxpak {

struct HeaderOptions;
struct StreamState;

// Checks the payload of the archive open on fd before it is unpacked. For a
// compressed payload the first member header has been read (with options);
// the stream is left where it was after that header. 0 when the payload is
// intact or has no check, -1 when it is damaged (reported). With --check it
// also says what it found.
[[nodiscard]] int check_payload(StreamState& s, const char* archive_path, int fd, bool raw, const HeaderOptions& options);

// Copies a raw payload from in to out as copy_summed does; when the archive
// has a stored check, the bytes copied must match it (checked again for a
// file that changes under the run), or the process ends with the fault.
[[nodiscard]] int64_t copy_raw_checked(StreamState& s, int in, int out);

}  // namespace sxpak

// The archive container: preamble, magic, the four header strings, payload.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/feature_list.h"

namespace sxpak {

constexpr int magic_length = 11;
constexpr int header_string_size = 1024;   // each header string: 1023 characters and a NUL

// The four header strings, in file order.
struct ArchiveHeader {
    char feature_list[header_string_size];
    char comment[header_string_size];
    char run_command[header_string_size];
    char extract_command[header_string_size];
};

extern ArchiveHeader archive_header;

// Where the payload of the archive located last starts: set by locate_payload.
extern int64_t payload_offset;

// locate_payload results besides a descriptor.
constexpr int payload_no_magic = -1;       // no magic (or own file not found): callers report
constexpr int payload_bad_header = -2;     // already reported: a header string overflows,
                                           // the archive cannot be opened or is no file,
                                           // or reading it fails

// A path to an executable for name, as the shell finds it: a name with a
// slash is taken as it is, one without is searched on PATH only (an empty
// element is the current directory). Directories never count. Static buffer, or null.
[[nodiscard]] const char* find_executable(const char* name);

// Remembers argv[0]. locate_payload given this very pointer opens the
// program's own file; any other path is opened as the path it is.
void set_program_name_pointer(const char* argv0);

// The program's own file: /proc/self/exe where it can be read, else argv[0]
// resolved by find_executable; null when neither works.
[[nodiscard]] const char* own_executable();

// The 11 magic bytes, not NUL-terminated, assembled at every call.
[[nodiscard]] const unsigned char* preamble_magic();

// Appends an item to the FeatureList; -1 (nothing changed) when it would not fit.
[[nodiscard]] int feature_add(const char* item);

// The FeatureList of archive_header, parsed afresh at each call (static).
[[nodiscard]] const FeatureList& archive_features();

// Whether the payload at payload_offset is stored raw. NOCOMPR as a whole
// item says so. Earlier builds looked keys up anywhere in the list and so
// stored a payload raw when a file name merely contained NOCOMPR: with that
// text in another item only, a payload that does not start as a gzip member
// is raw.
[[nodiscard]] bool payload_is_raw(int fd);

// Writes preamble image, magic and header strings to fd; 0 or -1 (reported,
// nothing written). The image must be an executable file; an archive given as
// the image contributes only the bytes before its magic.
[[nodiscard]] int write_preamble(const char* path, int fd);

// Opens path, finds the magic, reads the header strings; returns a descriptor
// at the first payload byte, or payload_no_magic / payload_bad_header.
[[nodiscard]] int locate_payload(const char* path);

// Reads the last 8 bytes of an archive (the last member's CRC-32 and size
// field) and returns their offset; a short file ends through the read-error exit.
int64_t read_archive_trailer(int fd, unsigned char trailer[8]);

}  // namespace sxpak

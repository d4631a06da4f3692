#pragma once

#include <cstddef>

namespace sxpak {

// Copies text into out (capacity bytes, always terminated) with every control
// written visibly: \t \n \r as such, any other byte below 0x20, 0x7f and the
// C1 controls as \ooo octal. A C1 control is a byte from 0x80 to 0x9f that is
// not inside a whole UTF-8 character, or such a control in UTF-8 (c2 80 to
// c2 9f, both bytes escaped). Other bytes, backslashes too, stay as they are
// so that ordinary commands and names read the same. Stored names and header strings come from
// untrusted archives; this keeps them from moving the cursor or clearing lines
// on a terminal. Returns out. A text that does not fit is cut at a whole
// escape and ends in "...".
const char* escape_text(const char* text, char* out, size_t capacity);

// Room enough for any escaped text of n bytes plus its terminator.
constexpr size_t escaped_size(size_t n) { return 4 * n + 1; }

}  // namespace sxpak

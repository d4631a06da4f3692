// Refusals before a mode writes to standard output.
#pragma once

namespace sxpak {

// An archive or payload on a terminal is noise at best, control sequences at
// worst: ends the process unless standard output is something else.
void refuse_terminal_output(const char* what);

// An input that is also the output would be read while it grows, or an
// archive overwritten by its own payload or listing: ends the process. file,
// when not null, is where the first operand really is (the program's own file).
void refuse_output_as_input(const char* const* operands, int count, const char* file = nullptr);

}  // namespace sxpak

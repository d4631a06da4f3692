// One progress line on standard error while a build reads an input file or an
// extraction reads its payload, shown only when standard error is a terminal.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sxpak {

// Inputs larger than this show progress; an input of unknown size shows it
// once this much has been read.
constexpr int64_t progress_threshold = int64_t{8} << 20;

// Starts counting an input of total bytes (-1 when unknown), of which done
// have been read already. Does nothing unless standard error is a terminal.
void progress_begin(int64_t total, int64_t done);

// Starts counting the rest of an open file from its current position on,
// relative to start (the first byte that counts).
void progress_begin_file(int fd, int64_t start);

// Counts bytes read; redraws the line at most ten times a second.
void progress_add(int64_t bytes);

// Erases the line if it is shown; the next count draws it again.
void progress_clear();

// Erases the line and stops counting.
void progress_end();

// The text of the line, without line control: percent (when total is known),
// bytes so far and rate. Returns its length.
size_t progress_format(char* out, size_t capacity, int64_t done, int64_t total, double bytes_per_second);

}  // namespace sxpak

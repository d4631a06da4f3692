// What a stream leaves in the lazy compressor's window for the next one.
// The match search compares past the end of a short input, into what the
// streams before it left, so a stream's bytes depend on that window. The
// window a stream leaves follows from its bytes alone, given full reads,
// but for one thing: when the input ends in the last slide's reach, whether
// the window slid once more depends on where the parse stood when it found
// the end. Then only the compression tells (window_slid_at_end).
#pragma once

#include <cstdint>

#include "deflate/lazy/match_finder.h"

namespace sxpak {

struct LazyCompressor;

// The window is wholly the stream's own from this length on: nothing of an
// earlier stream reaches it.
constexpr uint64_t own_window_length = lz_window_size;

// A stream reads the earlier window at offsets from its length on, over
// fewer than this many bytes.
constexpr unsigned window_read_past_end = lz_window_slack;

// Whether the window a stream of this length leaves depends on its parse.
[[nodiscard]] bool window_end_open(uint64_t length);

// Puts into window (lz_window_size bytes, holding what the streams before
// left) what a stream of data[0, length) read in full reads leaves there.
// slid_at_end matters only when window_end_open(length).
void window_after_stream(uint8_t* window, const uint8_t* data, uint64_t length, bool slid_at_end);

// The window after such a stream when it did not slide at its end, slid
// as it did.
void window_slide_at_end(uint8_t* window);

// After d compressed a stream whose length window_end_open: whether it slid
// at its end.
[[nodiscard]] bool window_slid_at_end(const LazyCompressor& d);

}  // namespace sxpak

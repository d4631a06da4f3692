#include "deflate/lazy/window_trail.h"

#include <cstring>

#include "deflate/lazy/lazy_compressor.h"

namespace sxpak {

namespace {

// The bytes in the window when the read that found the end was made: the
// first refill after it comes at a position past fill - min_lookahead,
// reached by a step of at most max_match - 1 positions from one at or
// before it, and slides when that position is at or past slide_at.
unsigned fill_at_end(uint64_t length) {
    if (length < lz_window_size) return static_cast<unsigned>(length);
    unsigned rest = static_cast<unsigned>((length - lz_window_size) % half_window);
    return rest == 0 ? 0 : half_window + rest;  // 0: the slide came before the end was read
}

constexpr unsigned first_open_fill = slide_at + min_lookahead - (max_match - 1);
constexpr unsigned always_sliding_fill = slide_at + min_lookahead - 1;
static_assert(always_sliding_fill < lz_window_size);

}  // namespace

bool window_end_open(uint64_t length) {
    unsigned fill = fill_at_end(length);
    return fill >= first_open_fill && fill < always_sliding_fill;
}

void window_after_stream(uint8_t* window, const uint8_t* data, uint64_t length, bool slid_at_end) {
    if (length < lz_window_size) {
        if (length > 0) memcpy(window, data, length);   // an empty file may have no buffer
    } else {
        // The window is full at every refill but the last, and each slides:
        // only the last full window and what was read after it stay.
        uint64_t full = (length - lz_window_size) / half_window;
        const uint8_t* last = data + full * half_window;
        unsigned rest = static_cast<unsigned>(length - lz_window_size - full * half_window);
        memcpy(window, last + half_window, half_window);
        memcpy(window + half_window, last + lz_window_size, rest);
        memcpy(window + half_window + rest, last + half_window + rest, half_window - rest);
    }
    unsigned fill = fill_at_end(length);
    if (fill >= always_sliding_fill || (window_end_open(length) && slid_at_end)) window_slide_at_end(window);
}

void window_slide_at_end(uint8_t* window) { memcpy(window, window + half_window, half_window); }

// Had it not slid, the position would be the end's, past the half.
bool window_slid_at_end(const LazyCompressor& d) { return d.match.cur_pos < half_window; }

}  // namespace sxpak

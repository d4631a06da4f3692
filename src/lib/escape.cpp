#include "lib/escape.h"

#include <cstdio>

namespace sxpak {

namespace {

// Length of the well-formed UTF-8 sequence that starts at p, or 0.
size_t utf8_sequence(const unsigned char* p) {
    size_t n;
    unsigned char low = 0x80, high = 0xbf;   // bounds of the second byte
    if (p[0] >= 0xc2 && p[0] <= 0xdf) {
        n = 2;
    } else if (p[0] >= 0xe0 && p[0] <= 0xef) {
        n = 3;
        if (p[0] == 0xe0) low = 0xa0;    // overlong
        if (p[0] == 0xed) high = 0x9f;   // surrogates
    } else if (p[0] >= 0xf0 && p[0] <= 0xf4) {
        n = 4;
        if (p[0] == 0xf0) low = 0x90;
        if (p[0] == 0xf4) high = 0x8f;
    } else {
        return 0;
    }
    if (p[1] < low || p[1] > high) return 0;
    for (size_t i = 2; i < n; i++)
        if (p[i] < 0x80 || p[i] > 0xbf) return 0;
    return n;
}

// A C1 control: read as a command by a terminal that takes 8-bit controls
// (0x9b is CSI), or written in UTF-8 for one that takes them so.
bool is_c1(unsigned char c) { return c >= 0x80 && c <= 0x9f; }

size_t octal_escape(unsigned char c, char* piece) {
    snprintf(piece, 5, "\\%03o", c);
    return 4;
}

}  // namespace

const char* escape_text(const char* text, char* out, size_t capacity) {
    if (capacity == 0) return out;
    size_t used = 0;
    size_t cut = 0;
    const char* ellipsis = "...";
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != '\0'; p++) {
        char piece[9];   // two escapes and the terminator snprintf writes
        size_t n;
        switch (*p) {
        case '\t': piece[0] = '\\'; piece[1] = 't'; n = 2; break;
        case '\n': piece[0] = '\\'; piece[1] = 'n'; n = 2; break;
        case '\r': piece[0] = '\\'; piece[1] = 'r'; n = 2; break;
        default:
            if (*p < 0x20 || *p == 0x7f || is_c1(*p)) {
                n = octal_escape(*p, piece);
            } else if (size_t length = *p >= 0x80 ? utf8_sequence(p) : 0; length == 2 && *p == 0xc2 && is_c1(p[1])) {
                n = octal_escape(p[0], piece);
                n += octal_escape(p[1], piece + n);
                p++;
            } else if (length > 1) {
                // A whole character: its bytes from 0x80 on are no controls.
                for (n = 0; n < length; n++) piece[n] = static_cast<char>(p[n]);
                p += length - 1;
            } else {
                piece[0] = static_cast<char>(*p);
                n = 1;
            }
        }
        if (used + n + 1 > capacity) {
            // Cut at the last whole escape that leaves room for "...".
            used = cut;
            for (size_t i = 0; ellipsis[i] != '\0' && used + 1 < capacity; i++) out[used++] = ellipsis[i];
            break;
        }
        for (size_t i = 0; i < n; i++) out[used++] = piece[i];
        if (used + 3 + 1 <= capacity) cut = used;
    }
    out[used] = '\0';
    return out;
}

}  // namespace sxpak

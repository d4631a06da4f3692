#include "lib/escape.h"

#include <cstdio>

namespace sxpak {

const char* escape_text(const char* text, char* out, size_t capacity) {
    if (capacity == 0) return out;
    size_t used = 0;
    size_t cut = 0;
    const char* ellipsis = "...";
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != '\0'; p++) {
        char piece[5];
        size_t n;
        switch (*p) {
        case '\t': piece[0] = '\\'; piece[1] = 't'; n = 2; break;
        case '\n': piece[0] = '\\'; piece[1] = 'n'; n = 2; break;
        case '\r': piece[0] = '\\'; piece[1] = 'r'; n = 2; break;
        default:
            if (*p < 0x20 || *p == 0x7f) {
                snprintf(piece, sizeof piece, "\\%03o", *p);
                n = 4;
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

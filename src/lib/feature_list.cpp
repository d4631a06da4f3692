/*
 * Splits a comma-separated list into string views on the caller's text, then looks items up by the
 * key before their first '='. The text must outlive the list, since the items point into it, and
 * every lookup reads the items that feature_list_parse last stored.
 */
#include "lib/feature_list.h"

#include <cstring>

namespace sxpak {

void feature_list_parse(const char* text, FeatureList& list) {
    list.count = 0;
    if (text == nullptr || text[0] == '\0') return;
    for (const char* start = text;;) {
        const char* comma = strchr(start, ',');
        size_t length = comma != nullptr ? static_cast<size_t>(comma - start) : strlen(start);
        // The check comes before each item is stored, so the count stops at feature_items_max and
        // later items are dropped. For example, "a,,b" gives three items: "a", an empty one, and
        // "b".
        if (list.count == feature_items_max) return;
        list.items[list.count++] = std::string_view(start, length);
        if (comma == nullptr) return;
        start = comma + 1;
    }
}

// No substr: its range check would pull the C++ runtime into the static build.
std::string_view feature_key(std::string_view item) {
    size_t equals = item.find('=');
    return equals == std::string_view::npos ? item : std::string_view(item.data(), equals);
}

const std::string_view* feature_find(const FeatureList& list, std::string_view key) {
    for (size_t i = 0; i < list.count; ++i)
        if (feature_key(list.items[i]) == key) return &list.items[i];
    return nullptr;
}

bool feature_value(const FeatureList& list, std::string_view key, std::string_view& value) {
    const std::string_view* item = feature_find(list, key);
    // An item as long as key is the bare key with no '='. A longer match has '=' at key.size(), so
    // the value starts one byte after it: "LEVEL=9" gives "9", and "LEVEL=" gives an empty value
    // that still returns true.
    if (item == nullptr || item->size() == key.size()) return false;
    value = std::string_view(item->data() + key.size() + 1, item->size() - key.size() - 1);
    return true;
}

}  // namespace sxpak

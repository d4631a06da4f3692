// An archive's FeatureList: comma-separated items, no quoting, no escapes.
#pragma once

#include <cstddef>
#include <string_view>

namespace sxpak {

// A list of n bytes has at most n/2 + 1 items; header strings hold 1023.
constexpr size_t feature_items_max = 512;

struct FeatureList {
    std::string_view items[feature_items_max];   // point into the parsed text
    size_t count = 0;
};

// Splits text at every comma; empty items are kept, so that the items are
// exactly what was stored. Items past feature_items_max are dropped.
void feature_list_parse(const char* text, FeatureList& list);

// An item's key: the text before its first '=', or the whole item.
[[nodiscard]] std::string_view feature_key(std::string_view item);

// The first item whose key is key, whole ("VFYFS" never finds "XVFYFS=..."),
// or null.
[[nodiscard]] const std::string_view* feature_find(const FeatureList& list, std::string_view key);

// The value (text after the first '=') of the first item keyed key; false
// when there is no such item or it has no '='.
[[nodiscard]] bool feature_value(const FeatureList& list, std::string_view key, std::string_view& value);

}  // namespace sxpak

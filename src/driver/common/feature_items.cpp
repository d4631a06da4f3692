/*
 * Builds FeatureList items for a build and vets the text that goes into them. add_feature_item
 * formats prefix and value into a fixed buffer and appends it through feature_add, ending the
 * process with a message naming origin when either step overflows. feature_conflict finds the
 * first comma or key text in a value, and refuse_feature_text ends the process showing that value
 * escaped.
 */
#include "driver/common/feature_items.h"

#include <cstdio>
#include <cstring>

#include "base/diagnostics.h"
#include "driver/common/container.h"
#include "driver/common/settings.h"
#include "lib/escape.h"

namespace sxpak {

namespace {

// Texts that would change how the FeatureList reads back: its separator, and
// the keys that lookups find anywhere in the list.
constexpr const char* feature_keys[] = {"NOCOMPR=", "NAME=", "VFYFS=", "FSSUB="};

}  // namespace

void add_feature_item(const char* prefix, const char* value, const char* origin) {
    char item[item_buffer_size];
    int n = snprintf(item, sizeof item, "%s%s", prefix, value);
    // snprintf returns the length it would have needed, so n at or above the buffer size means the
    // item was cut short.
    if (n < 0 || n >= static_cast<int>(sizeof item)) {
        fail("%s: the feature list item for %s is too long (at most %d characters)\n",
             diagnostics.program_name, origin, item_buffer_size - 1);
    }
    if (feature_add(item) != 0) {
        fail("%s: the feature list would exceed %d characters at %s\n", diagnostics.program_name,
             path_buffer_size - 1, origin);
    }
}

const char* feature_conflict(const char* value) {
    // The comma is tested before the keys, so a value holding both reports the comma; keys are
    // found in array order.
    if (strchr(value, ',') != nullptr) return "a comma";
    for (const char* key : feature_keys)
        if (strstr(value, key) != nullptr) return key;
    return nullptr;
}

void refuse_feature_text(const char* what, const char* value, const char* conflict) {
    char shown[escaped_size(item_buffer_size)];
    fail("%s: %s must not contain %s: %s\n", diagnostics.program_name, what, conflict,
         escape_text(value, shown, sizeof shown));
}

}  // namespace sxpak

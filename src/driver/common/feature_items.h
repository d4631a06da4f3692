// Items a build adds to the archive's FeatureList, refused with a message
// when they would not fit or would read back as something else.
#pragma once

namespace sxpak {

// Readers find the raw-payload keyword anywhere in the list, so without -a
// it must not turn up inside another item.
inline constexpr const char* raw_keyword = "NOCOMPR";

// Builds "<prefix><value>" as one FeatureList item and appends it; origin
// names the option or file it comes from in the message that ends the
// process when it does not fit.
void add_feature_item(const char* prefix, const char* value, const char* origin);

// The first piece of value that cannot go into a FeatureList item, or null.
[[nodiscard]] const char* feature_conflict(const char* value);

// "<what> must not contain <conflict>: <value>"; exit 1.
[[noreturn]] void refuse_feature_text(const char* what, const char* value, const char* conflict);

}  // namespace sxpak

// The space check's plan: the archive's VFYFS and FSSUB, read and refused
// when unusable, and the paths made from them and from -t. Also the helpers
// its messages share.
#pragma once

#include "lib/escape.h"
#include "space/space_check.h"

namespace sxpak {

constexpr int path_size = link_path_size;   // every derived path
constexpr int value_size = 256;             // VFYFS and FSSUB values

struct SpacePlan {
    char vfyfs[value_size];            // as the archive gives it: the link's directory
    char fssub[value_size];            // one name, the link and the directory made
    char absolute_vfyfs[path_size];    // vfyfs against the current directory
    char vfyfs_dir[path_size];         // the same, one trailing '/' dropped
    char temp_given[path_size];        // -t as given, one trailing '/' dropped; "" without -t
    char temp_dir[path_size];          // its absolute form, which the link points into
    char extraction_dir[path_size];    // where the payload would go without a link
    char link[path_size];              // vfyfs/fssub, relative when vfyfs is
    int required_mb;
    bool verbose;
};

inline bool has_temp(const SpacePlan& plan) { return plan.temp_given[0] != '\0'; }

// Reads the features and makes the paths; false when the check must refuse
// (reported, except for a missing VFYFS) or the places are taken already.
[[nodiscard]] bool space_plan_make(const SpaceRequest& request, SpacePlan& plan);

// Archive and mount names in messages: their control bytes shown as escapes.
struct Visible {
    char text[escaped_size(path_size)];
};

// The default buffer lives until the end of the full expression that
// prints the result.
inline const char* visible(const char* text, Visible&& buffer = Visible{}) {
    return escape_text(text, buffer.text, sizeof buffer.text);
}

// perror for a name that may come from an archive.
void report_error(const char* name);

// snprintf into a path buffer; false (reported) when the result would not fit.
[[nodiscard]] bool format_path(char* out, const char* format, ...) __attribute__((format(printf, 2, 3)));

bool path_exists(const char* path);

void report_extraction_directory_exists(const char* path);

// The refusal when no place can take the payload; lacking names the
// directory that lacked the room, or the -t path that could not be linked.
void report_no_room(const SpacePlan& plan, const char* lacking);

}  // namespace sxpak

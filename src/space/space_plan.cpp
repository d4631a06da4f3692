#include "space/space_plan.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "base/diagnostics.h"
#include "lib/feature_list.h"

namespace sxpak {

namespace {

// A feature's value (empty when the item is absent or has no '='). False
// (reported) when it exceeds its buffer: a cut path would name another place.
[[nodiscard]] bool feature_text(const FeatureList& features, std::string_view key, char (&out)[value_size],
                                bool& present) {
    out[0] = '\0';
    std::string_view value;
    present = feature_value(features, key, value);
    if (!present) return true;
    if (value.size() >= sizeof out) {
        char start[65];
        snprintf(start, sizeof start, "%.*s", 64, value.data());
        report("%s...: path too long\n", visible(start));
        return false;
    }
    memcpy(out, value.data(), value.size());
    out[value.size()] = '\0';
    return true;
}

// Drops one trailing '/', but leaves the root as it is.
void strip_trailing_slash(char* path) {
    size_t length = strlen(path);
    if (length > 1 && path[length - 1] == '/') path[length - 1] = '\0';
}

// path made absolute against the current directory; false (reported, naming
// what) when that cannot be done.
[[nodiscard]] bool absolute_path(const char* path, char* out, const char* what) {
    if (path[0] == '/') return format_path(out, "%s", path);
    char cwd[path_size];
    if (getcwd(cwd, sizeof cwd) == nullptr) {
        if (errno == ERANGE) errno = ENAMETOOLONG;   // it does not fit the buffer
        report_error(what);
        return false;
    }
    return format_path(out, "%s/%s", cwd, path);
}

// A symbolic link whose target is gone, as an earlier run leaves it.
bool is_dangling_link(const char* path) {
    struct stat info;
    return lstat(path, &info) == 0 && S_ISLNK(info.st_mode) && stat(path, &info) != 0 &&
           (errno == ENOENT || errno == ENOTDIR);
}

// VFYFS and FSSUB; false when VFYFS is absent (silently) or either is
// unusable (reported).
[[nodiscard]] bool read_features(const char* features, SpacePlan& plan) {
    bool has_vfyfs = false, has_fssub = false;
    FeatureList items;
    feature_list_parse(features != nullptr ? features : "", items);
    if (!feature_text(items, "VFYFS", plan.vfyfs, has_vfyfs)) return false;
    if (!has_vfyfs) return false;
    if (!feature_text(items, "FSSUB", plan.fssub, has_fssub)) return false;
    // Such an archive was not made by this program, which refuses to build it.
    if (strlen(plan.vfyfs) < 2) {
        report("VFYFS=%s: the archive's extraction directory needs 2 characters or more\n", visible(plan.vfyfs));
        return false;
    }
    if (strlen(plan.fssub) < 2) {
        report("VFYFS=%s needs FSSUB= with a subdirectory name of 2 characters or more\n", visible(plan.vfyfs));
        return false;
    }
    // One name: a path would make directories on every filesystem tried.
    if (strchr(plan.fssub, '/') != nullptr || strcmp(plan.fssub, "..") == 0) {
        report("FSSUB=%s: the archive's subdirectory must be a single name without '/'\n", visible(plan.fssub));
        return false;
    }
    return true;
}

// The absolute VFYFS directory, -t as given and absolute, the extraction
// directory and the link path.
[[nodiscard]] bool make_paths(const char* temp_path, SpacePlan& plan) {
    if (!absolute_path(plan.vfyfs, plan.absolute_vfyfs, "getcwd")) return false;
    plan.temp_given[0] = plan.temp_dir[0] = '\0';
    if (temp_path != nullptr && temp_path[0] != '\0') {
        if (!format_path(plan.temp_given, "%s", temp_path)) return false;
        strip_trailing_slash(plan.temp_given);
        if (!absolute_path(plan.temp_given, plan.temp_dir, plan.temp_given)) return false;
        strip_trailing_slash(plan.temp_dir);
    }
    memcpy(plan.vfyfs_dir, plan.absolute_vfyfs, strlen(plan.absolute_vfyfs) + 1);
    strip_trailing_slash(plan.vfyfs_dir);
    const char* base = has_temp(plan) ? plan.temp_dir : plan.vfyfs_dir;
    if (strcmp(base, "/") == 0) base = "";
    return format_path(plan.extraction_dir, "%s/%s", base, plan.fssub) &&
           format_path(plan.link, "%s/%s", plan.vfyfs, plan.fssub);
}

}  // namespace

void report_error(const char* name) {
    int error = errno;
    report("%s: %s\n", visible(name), strerror(error));
}

bool format_path(char* out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int length = vsnprintf(out, path_size, format, args);
    va_end(args);
    if (length >= 0 && length < path_size) return true;
    // The cut text still names the place.
    report("%s...: path too long\n", visible(out));
    return false;
}

bool path_exists(const char* path) { return access(path, F_OK) == 0; }

void report_extraction_directory_exists(const char* path) {
    report("%s: extraction directory exists!\nPlease remove it first then try again.\n", visible(path));
}

void report_no_room(const SpacePlan& plan, const char* lacking) {
    report("%s: not enough space to extract the archive.\n", visible(plan.extraction_dir));
    report("Please make at least %dMb available in %s.\n", plan.required_mb, visible(lacking));
    Visible shown;
    escape_text(plan.fssub, shown.text, sizeof shown.text);
    report("Alternatively, you can make space available on another filesystem where a\n"
           "\"%s\" directory can be created. Ensure that the \"%s\" directory\n"
           "does not exist before trying again.\n",
           shown.text, shown.text);
}

bool space_plan_make(const SpaceRequest& request, SpacePlan& plan) {
    plan.required_mb = request.required_mb;
    plan.verbose = request.verbose;
    if (!read_features(request.features, plan) || !make_paths(request.temp_path, plan)) return false;
    if (path_exists(plan.extraction_dir)) {
        report_extraction_directory_exists(plan.extraction_dir);
        return false;
    }
    // The link replaces only a dangling link from an earlier run; anything
    // else there (a user's link to an installation too) is the user's.
    struct stat info;
    if (lstat(plan.link, &info) == 0 && !is_dangling_link(plan.link)) {
        report_extraction_directory_exists(plan.link);
        return false;
    }
    return true;
}

}  // namespace sxpak

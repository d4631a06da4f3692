#pragma once

#include <cstring>
#include <string_view>

namespace sxpak {

// What follows the last '/' of path (all of it when it has none).
constexpr std::string_view last_path_component(std::string_view path) {
    size_t slash = path.rfind('/');
    // Not substr, whose range check needs the C++ runtime.
    return slash == std::string_view::npos ? path : std::string_view(path.data() + slash + 1, path.size() - slash - 1);
}

inline const char* last_path_component(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

}  // namespace sxpak

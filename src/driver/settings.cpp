#include "driver/settings.h"

namespace sxpak {

Settings settings;

}  // namespace sxpak

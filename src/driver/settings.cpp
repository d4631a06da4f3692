#include "driver/settings.h"

namespace sxpak {

Settings settings;
StreamState stream;

}  // namespace sxpak

/*
 * Defines the one process-wide Settings and StreamState objects that settings.h declares extern.
 */
#include "driver/common/settings.h"

namespace sxpak {

Settings parsed_settings;
StreamState stream;

}  // namespace sxpak

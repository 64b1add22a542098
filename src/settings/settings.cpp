// Placeholder until the reader lands.
#include "settings/settings.hpp"

namespace ferry::settings {
Settings load_settings() { throw SettingsError("info.conf: reader not built yet"); }
Settings parse_settings(std::string_view, std::string_view) {
  throw SettingsError("info.conf: reader not built yet");
}
}  // namespace ferry::settings

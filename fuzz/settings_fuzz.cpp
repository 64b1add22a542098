// The settings reader on any text: it returns a record or throws SettingsError, nothing else.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "settings/settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    ferry::settings::Settings s = ferry::settings::parse_settings(text, "info.conf");
    (void)s;
  } catch (const ferry::settings::SettingsError&) {
  }
  return 0;
}

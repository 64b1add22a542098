#pragma once
// The settings record read from ./info.conf, and the values fixed with it.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.hpp"

namespace ferry::settings {

// One field per key of info.conf, in the order the keys are read. Every field is text but
// `delay`, a signed whole number of seconds.
struct Settings {
  std::string tistory_id;
  std::string tistory_passwd;
  std::string blog_name;
  std::string redirect_uri;
  std::string agent;
  std::string chromedriver;
  std::string client_id;
  std::string Secret_Key;  // NOLINT(readability-identifier-naming): the key's own case
  std::string code;
  std::string access_token;
  long long delay = 0;
  std::string visibility;
  std::string category;
};

// Sent as the `output` parameter of every blog API call.
inline constexpr std::string_view output_type = "json";

// Raised for every fault of the settings file; the message is the whole report.
struct SettingsError : ferry::Error {
  explicit SettingsError(const std::string& message) : ferry::Error(Kind::settings, message) {}
};

// Which keys of info.conf a command needs. `everything` (the start-up, the Open API): every key
// above must be there. Otherwise only the keys named must be there; the others may be absent
// (they read as empty) or empty. `community_only` (a command that only reads the community site,
// such as the archive): `agent` and `delay`. `nothing` (forgetting a kept session): no key, the
// file alone. Each destination names the keys it needs. A key a command does not need is still
// checked when it is there (agent, delay); an absent or empty delay reads as 0 where it is not
// needed.
class Needs {
 public:
  static const Needs everything;
  static const Needs community_only;
  static const Needs nothing;

  // Only the keys named (e.g. "agent", "blog_name", "delay").
  static Needs keys(std::vector<std::string_view> keys) { return Needs(false, std::move(keys)); }

  bool every_key() const { return every_key_; }
  bool needs(std::string_view key) const;

 private:
  Needs(bool every_key, std::vector<std::string_view> keys)
      : every_key_(every_key), keys_(std::move(keys)) {}
  bool every_key_;
  std::vector<std::string_view> keys_;
};

inline const Needs Needs::everything{true, {}};
inline const Needs Needs::community_only{false, {"agent", "delay"}};
inline const Needs Needs::nothing{false, {}};

// The name info.conf's errors give the file.
inline constexpr std::string_view kFileName = "info.conf";

// "info.conf: key 'KEY' in section [SECTION] must be WHAT, but it is 'VALUE'": a value the
// command cannot use, its control characters escaped.
SettingsError value_error(std::string_view key, std::string_view section, std::string_view what,
                          std::string_view value);

// Reads ./info.conf. A missing file is an error naming the working directory (and suggesting
// info.conf.example); a file that cannot be read reads as a file without sections.
Settings load_settings(const Needs& needs = Needs::everything);

// Reads settings from `text`, naming `file_name` in error reports. `load_settings` uses it.
Settings parse_settings(std::string_view text, std::string_view file_name,
                        const Needs& needs = Needs::everything);

}  // namespace ferry::settings

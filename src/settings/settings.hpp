#pragma once
// The settings record read from ./info.conf, and the values fixed with it.

#include <string>
#include <string_view>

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

// Which keys a command needs. `everything`: every key above must be there. `community_only` (a
// command that only reads the community site, such as the archive): only `agent` in [common] and
// `delay` in [tistory_api]; the other keys may be absent (they read as empty) or empty.
// `blog_session` (signing in to the blog's editor session): only `agent` in [common] and
// `blog_name` in [tistory]. `editor_posting` (publishing through the blog's editor session):
// `agent` in [common], `blog_name` in [tistory], `delay`, `visibility` and `category` in
// [tistory_api]; `visibility` must then be 0, 1 or 3 (private, protected, public) and `category`
// a category's number (empty: none). `nothing` (forgetting a kept session): no key, the file alone. A
// key a command does not need is still checked when it is there (agent, delay); an absent or
// empty delay reads as 0 where it is not needed.
enum class Needs { everything, community_only, blog_session, editor_posting, nothing };

// Reads ./info.conf. A missing file is an error naming the working directory (and suggesting
// info.conf.example); a file that cannot be read reads as a file without sections.
Settings load_settings(Needs needs = Needs::everything);

// Reads settings from `text`, naming `file_name` in error reports. `load_settings` uses it.
Settings parse_settings(std::string_view text, std::string_view file_name,
                        Needs needs = Needs::everything);

}  // namespace ferry::settings

#pragma once
// The process-wide state every operation reads: the settings record, the values fixed with
// it, the service origins and the HTTP client of the run. Installed once at start-up, before
// anything else, and only read afterwards.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/http.hpp"
#include "settings/settings.hpp"

namespace ferry {

inline constexpr std::string_view kBlogOrigin = "https://www.tistory.com";
inline constexpr std::string_view kCommunityOrigin = "https://www.clien.net";

struct Runtime {
  settings::Settings settings;
  std::string blog_origin{kBlogOrigin};
  std::string community_origin{kCommunityOrigin};
  // Where the media stage stages downloads; created when missing.
  std::filesystem::path staging_dir{"ferry-staging"};
  http::Options http;
  // Makes the pauses; empty means a real sleep. Tests count pauses through it.
  std::function<void(long long seconds)> sleep;
  // Whether the user asked the run to stop (Ctrl-C): the pause between two articles ends early
  // once it turns true. Empty: never.
  std::function<bool()> stop_requested;
};

// Installs `runtime` as the state of the process and opens a fresh HTTP client for it.
void install(Runtime runtime);

const Runtime& runtime();
const settings::Settings& settings_record();

// The request header map holding "User-agent" with the `agent` setting.
const http::Headers& headers();

// The HTTP client of this run; connections to one host are reused across calls.
http::Client& http_client();

// Pauses `seconds` whole seconds. A negative value cannot be slept and fails.
void pause(long long seconds);

// The pause after an article, before the next: like `pause`, but it ends within 100 ms once
// the runtime's `stop_requested` turns true, so that a stop never waits out the delay.
void pause_between_articles(long long seconds);

}  // namespace ferry

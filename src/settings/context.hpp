#pragma once
// The context of one run: the settings record, the service origins, the HTTP client and its
// request headers, the staging directory, how pauses are made and whether the user asked the run
// to stop. Built once by the front end (or by a test) and passed to whatever needs it; nothing
// here is process-wide.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/http/http.hpp"
#include "settings/settings.hpp"

namespace ferry::settings {

inline constexpr std::string_view kBlogOrigin = "https://www.tistory.com";
inline constexpr std::string_view kCommunityOrigin = "https://www.clien.net";

// What a context is built from.
struct ContextConfig {
  Settings settings;
  std::string blog_origin{kBlogOrigin};
  std::string community_origin{kCommunityOrigin};
  // The blog's own address, for its editor session ("https://myblog.tistory.com"); empty when
  // neither --blog-site nor blog_name says it.
  std::string blog_site;
  // Where the media stage stages downloads; created when missing.
  std::filesystem::path staging_dir{"ferry-staging"};
  http::Options http;
  // Makes the pauses; empty means a real sleep. Tests count pauses through it.
  std::function<void(long long seconds)> sleep;
  // Whether the user asked the run to stop (Ctrl-C): the pause between two articles ends early
  // once it turns true. Empty: never.
  std::function<bool()> stop_requested;
};

class Context {
 public:
  // Registers the settings' secrets (access token, client secret, code) with the HTTP layer's
  // redaction, so that they are masked in every message from now on, and opens the HTTP client.
  explicit Context(ContextConfig config);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  const Settings& settings() const { return config_.settings; }
  const std::string& blog_origin() const { return config_.blog_origin; }
  const std::string& community_origin() const { return config_.community_origin; }
  const std::string& blog_site() const { return config_.blog_site; }
  const std::filesystem::path& staging_dir() const { return config_.staging_dir; }

  // The request header map holding "User-agent" with the `agent` setting.
  const http::Headers& headers() const { return headers_; }

  // The HTTP client of this run; connections to one host are reused across calls and closed
  // when the context goes.
  http::Client& http() const { return *client_; }

  // Pauses `seconds` whole seconds. A negative value cannot be slept and fails.
  void pause(long long seconds) const;

  // The pause after an article, before the next: like `pause`, but it ends within 100 ms once
  // `stop_requested` turns true, so that a stop never waits out the delay.
  void pause_between_articles(long long seconds) const;

  // Whether the user asked the run to stop.
  bool stop_requested() const { return config_.stop_requested && config_.stop_requested(); }

 private:
  ContextConfig config_;
  http::Headers headers_;
  std::unique_ptr<http::Client> client_;
};

}  // namespace ferry::settings

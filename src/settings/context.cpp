/*
 * Context keeps one run's configuration. Its constructor registers the secrets first, then builds
 * the User-agent header and the HTTP client. Both pause methods reject a negative time first, then
 * call the injected sleep when one is set and otherwise sleep for real.
 */
#include "settings/context.hpp"

#include <stdexcept>
#include <string>

#include "platform/sys/clock.hpp"

namespace ferry::settings {
namespace {

void check_pause(long long seconds) {
  if (seconds < 0) {
    throw std::invalid_argument(
        "cannot pause for a negative time (delay = " + std::to_string(seconds) + ")");
  }
}

}  // namespace

Context::Context(ContextConfig config) : config_(std::move(config)) {
  for (const std::string* secret :
       {&config_.settings.access_token, &config_.settings.Secret_Key, &config_.settings.code}) {
    secrets::register_secret(*secret);  // masked in every message from now on
  }
  headers_ = {{"User-agent", config_.settings.agent}};
  client_ = std::make_unique<http::Client>(config_.http);
}

Context::~Context() = default;

void Context::pause(long long seconds) const {
  check_pause(seconds);
  if (config_.sleep) {
    config_.sleep(seconds);
  } else {
    sys::sleep_seconds(seconds);
  }
}

void Context::pause_between_articles(long long seconds) const {
  check_pause(seconds);
  // A stop that is already requested skips the pause entirely, even when a test's sleep is
  // injected.
  if (stop_requested()) return;
  if (config_.sleep) {
    config_.sleep(seconds);
  } else {
    sys::sleep_seconds_unless(seconds, config_.stop_requested);
  }
}

}  // namespace ferry::settings

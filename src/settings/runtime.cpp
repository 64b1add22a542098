/*
 * Holds one process-wide State built on first use: `install` fills its runtime, header map and
 * HTTP client, and the accessors below read them. `http_client` opens a client from the runtime's
 * options when none is open yet. The pauses hand their length to the runtime's `sleep` when one is
 * set, or else really sleep.
 */
#include "settings/runtime.hpp"

#include <memory>
#include <stdexcept>
#include <string>

#include "platform/clock.hpp"

namespace ferry {
namespace {

// The installed runtime, the headers derived from its `agent` setting, and the client opened with
// its `http` options.
struct State {
  Runtime runtime;
  http::Headers headers;
  std::unique_ptr<http::Client> client;
};

// A function-local static is built on first call, so every accessor sees the same instance.
State& state() {
  static State instance;
  return instance;
}

}  // namespace

void install(Runtime runtime) {
  State& s = state();
  // The old client goes before the runtime whose options built it is replaced.
  s.client.reset();
  s.runtime = std::move(runtime);
  for (const std::string* secret : {&s.runtime.settings.access_token,
                                    &s.runtime.settings.Secret_Key, &s.runtime.settings.code}) {
    http::register_secret(*secret);  // masked in every message from now on
  }
  s.headers = {{"User-agent", s.runtime.settings.agent}};
  s.client = std::make_unique<http::Client>(s.runtime.http);
}

const Runtime& runtime() { return state().runtime; }

const settings::Settings& settings_record() { return state().runtime.settings; }

const http::Headers& headers() { return state().headers; }

http::Client& http_client() {
  State& s = state();
  // Opens a client from the runtime's options when none is open yet, for example before any
  // `install`.
  if (!s.client) s.client = std::make_unique<http::Client>(s.runtime.http);
  return *s.client;
}

namespace {

void check_pause(long long seconds) {
  if (seconds < 0) {
    throw std::invalid_argument(
        "cannot pause for a negative time (delay = " + std::to_string(seconds) + ")");
  }
}

}  // namespace

void pause(long long seconds) {
  check_pause(seconds);
  const Runtime& r = runtime();
  if (r.sleep) {
    r.sleep(seconds);
  } else {
    sleep_seconds(seconds);
  }
}

void pause_between_articles(long long seconds) {
  check_pause(seconds);
  const Runtime& r = runtime();
  // A stop already asked for skips the pause entirely, even when a test's `sleep` is set.
  if (r.stop_requested && r.stop_requested()) return;
  if (r.sleep) {
    r.sleep(seconds);
  } else {
    sleep_seconds_unless(seconds, r.stop_requested);
  }
}

}  // namespace ferry

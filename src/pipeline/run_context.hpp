#pragma once
// What the pipeline needs of the run it is part of: whether a stop was asked for, how to pause,
// the delay between requests and where the media stage stages its downloads. The front end
// builds it from its own record of the run; the pipeline knows nothing else of it.

#include <filesystem>
#include <functional>

namespace ferry::pipeline {

struct RunContext {
  // Whether the user asked the run to stop (Ctrl-C). Empty: never.
  std::function<bool()> stop_requested;
  // Pauses whole seconds: after each image source. Empty: no pause.
  std::function<void(long long seconds)> pause;
  // The pause after an article, before the next: like `pause`, but it ends early once a stop is
  // asked for, so that a stop never waits out the delay. Empty: no pause.
  std::function<void(long long seconds)> pause_between_articles;
  // The pause's length, in seconds.
  long long delay = 0;
  // Where the media stage stages downloads; created when missing.
  std::filesystem::path staging_dir{"ferry-staging"};

  // Whether a stop was asked for.
  bool stopped() const { return stop_requested && stop_requested(); }
  // Pauses `delay` seconds, through `pause` or `pause_between_articles`.
  void pause_delay() const {
    if (pause) pause(delay);
  }
  void pause_delay_between_articles() const {
    if (pause_between_articles) pause_between_articles(delay);
  }
};

}  // namespace ferry::pipeline

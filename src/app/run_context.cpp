/*
 * Copies the context's delay setting and staging directory into a RunContext. It wraps the
 * context's stop query and its two kinds of pause in lambdas that capture the context by
 * reference.
 */
#include "app/run_context.hpp"

namespace ferry::app {

pipeline::RunContext run_context(const settings::Context& context) {
  pipeline::RunContext run;
  run.stop_requested = [&context] { return context.stop_requested(); };
  run.pause = [&context](long long seconds) { context.pause(seconds); };
  run.pause_between_articles = [&context](long long seconds) {
    context.pause_between_articles(seconds);
  };
  run.delay = context.settings().delay;
  run.staging_dir = context.staging_dir();
  return run;
}

}  // namespace ferry::app

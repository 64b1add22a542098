/*
 * Builds one pipeline batch from the run's context and runs it over the articles asked for: either
 * the source's whole list or each named one identified, in the order given. The interrupt guard is
 * emplaced only after every id is gathered, and it lives until the function returns, so it covers
 * batch.run alone.
 */
#include "app/run_batch.hpp"

#include <optional>

#include "app/interrupt.hpp"
#include "app/run_context.hpp"

namespace ferry::app {

int run_batch(const settings::Context& context, pipeline::Source& source,
              pipeline::Destination& destination, pipeline::Ledger& ledger,
              const pipeline::BatchOptions& options, const Articles& articles, bool interruptible,
              pipeline::BatchEnd* end) {
  pipeline::Batch batch(run_context(context), source, destination, ledger, options);
  std::vector<pipeline::ArticleId> ids;
  if (articles.all) {
    ids = source.list_articles();
  } else {
    for (const std::string& given : articles.named) ids.push_back(source.identify(given));
  }
  std::optional<InterruptGuard> guard;
  if (interruptible) guard.emplace();
  const int status = batch.run(ids);
  // `end` is filled only when it is given, and only after run returns normally.
  if (end != nullptr) *end = batch.end();
  return status;
}

}  // namespace ferry::app

#pragma once
// The batch set-up every command that takes articles shares (migrate, archive).

#include <string>
#include <vector>

#include "pipeline/batch.hpp"
#include "settings/context.hpp"

namespace ferry::app {

// What to take: the whole list (`all`) or the articles named, in order.
struct Articles {
  bool all = false;
  std::vector<std::string> named;
};

// Lists the source's articles (signing in, for the site) or identifies each one named, then,
// with `interruptible`, installs the Ctrl-C guard (a stop after the article in hand) and runs
// the batch; its exit status, and in `end` (when given) how the batch ended.
int run_batch(const settings::Context& context, pipeline::Source& source,
              pipeline::Destination& destination, pipeline::Ledger& ledger,
              const pipeline::BatchOptions& options, const Articles& articles,
              bool interruptible = true, pipeline::BatchEnd* end = nullptr);

}  // namespace ferry::app

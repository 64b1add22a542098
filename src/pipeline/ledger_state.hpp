#pragma once
// The state an article is in, as a ledger keeps it: the journal (journal.hpp, which writes it as
// "pending", "published", "refused" or "failed") and the archive's folders alike.

namespace ferry::pipeline {

enum class LedgerState {
  started,  // about to be published: the publication may exist (the journal's "pending")
  done,     // published (the journal's "published")
  refused,  // the destination said no
  failed,   // something went wrong before or while publishing
};

}  // namespace ferry::pipeline

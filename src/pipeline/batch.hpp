#pragma once
// Migrating a member's whole account: the article list, then each article in turn, recorded in
// a journal so that a rerun picks up where a run stopped.

#include <exception>
#include <filesystem>
#include <string>

namespace ferry::app {

struct BatchOptions {
  std::string user;
  bool password_stdin = false;
  std::filesystem::path journal{"ferry-journal.tsv"};
  bool retry_pending = false;
  bool dry_run = false;
  bool keep_missing_media = false;  // media answering 404 or 410 stay at their address
};

// Runs the batch; progress and a summary go to standard error. Returns the exit status: 0 when
// every article is published (now or by an earlier run), 1 when any failed, was refused or is
// left pending, 130 when stopped by Ctrl-C.
int migrate_all(const BatchOptions& options);

// The kind and the cause of a failure that ended one article, on one line, as the journal and
// the progress line give it: "http: …" for a failed request, "out of memory: …", "length: …" for
// a text or buffer past its greatest size, "error: …" for any other std::exception, and
// "unknown failure" for anything else.
std::string describe_failure(std::exception_ptr failure);

}  // namespace ferry::app

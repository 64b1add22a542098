#pragma once
// The journal of a whole-account migration: one tab-separated line per event, each flushed to
// disk before the next step, so that an interrupted run never posts an article twice and never
// loses track of one.
//
//   time <TAB> address <TAB> outcome <TAB> detail
//
// The outcome is "pending" (about to be posted), "published" (detail: the post's address),
// "refused" (detail: the destination's status) or "failed" (detail: what went wrong). Lines
// starting with "#" and blank lines are ignored. An article's state is its last line.
//
// A run holds the journal under an exclusive lock (flock) from the moment it opens it, so that
// two runs on one journal cannot both post. The journal is never opened through a symbolic
// link. A last line without its line feed (cut off, as by a power cut) is not an error: its
// article counts as pending, with a warning.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/sys/owned.hpp"

namespace ferry::pipeline {

// A journal that cannot be opened, read, locked or written (kind local_file). The batch stops on
// it: posting on without a record could post an article twice.
struct JournalError : ferry::Error {
  explicit JournalError(const std::string& message) : ferry::Error(Kind::local_file, message) {}
};

enum class JournalState { pending, published, refused, failed };

const char* state_name(JournalState outcome);

class Journal {
 public:
  // Opens the journal at `path` for appending, creating it (and syncing its directory) when
  // missing, takes its lock and reads it. Fails at once, naming the file, when another run holds
  // the lock, when the path is a symbolic link or not a regular file, or when a line cannot be
  // read (with its line number). A cut-off last line is removed from the file and recorded
  // again, complete, as its article's pending line; `warnings()` says so.
  explicit Journal(std::filesystem::path path);
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // What a journal holds, read without a lock and without writing.
  struct Snapshot {
    std::map<std::string, JournalState> states;
    std::vector<std::string> warnings;  // one line each, e.g. about a cut-off last line
    // For each pending article, the time its first pending line gives ("2026-05-24T21:40:00+0900").
    std::map<std::string, std::string> since;
  };
  // Reads the journal at `path` (a missing file is an empty journal) without locking or
  // changing it: a dry run does this, and may run beside a real run.
  static Snapshot read(const std::filesystem::path& path);
  // Reads `text`, a journal's content as it was read from `path` (which failures and warnings
  // name): the last state of each article, and a warning for a cut-off last line. Fails on a
  // line that cannot be read, with its line number.
  static Snapshot read_text(std::string_view text, const std::filesystem::path& path);

  // The last recorded outcome of `address`, if any.
  std::optional<JournalState> state(const std::string& address) const;

  // For a pending article, the time of the line that made it pending, as the journal wrote it.
  std::optional<std::string> pending_since(const std::string& address) const;

  // What opening the journal found worth telling the user, one line each.
  const std::vector<std::string>& warnings() const { return warnings_; }

  // Appends one line and syncs it to disk before returning.
  void record(const std::string& address, JournalState outcome, const std::string& detail = "");

 private:
  std::filesystem::path path_;
  std::map<std::string, JournalState> states_;
  std::map<std::string, std::string> since_;
  std::vector<std::string> warnings_;
  sys::UniqueFd fd_;
};

}  // namespace ferry::pipeline

#pragma once
// The journal of a whole-account migration: one tab-separated line per event, each flushed to
// disk before the next step, so that an interrupted run never posts an article twice and never
// loses track of one.
//
//   time <TAB> address <TAB> outcome <TAB> detail
//
// The outcome is "pending" (about to be posted), "published" (detail: the post's address),
// "refused" (detail: the blog's status) or "failed" (detail: what went wrong). Lines starting
// with "#" and blank lines are ignored. An article's state is its last line.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace ferry::app {

enum class Outcome { pending, published, refused, failed };

const char* outcome_name(Outcome outcome);

class Journal {
 public:
  // Reads the journal at `path` (a missing file is an empty journal) and opens it for appending.
  // A line that cannot be read fails, naming the file and its line number.
  explicit Journal(std::filesystem::path path);
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Reads the journal at `path` without opening it for writing.
  static std::map<std::string, Outcome> read(const std::filesystem::path& path);

  // The last recorded outcome of `address`, if any.
  std::optional<Outcome> state(const std::string& address) const;

  // Appends one line and syncs it to disk before returning.
  void record(const std::string& address, Outcome outcome, const std::string& detail = "");

 private:
  std::filesystem::path path_;
  std::map<std::string, Outcome> states_;
  int fd_ = -1;
};

}  // namespace ferry::app

#pragma once
// The journal of a migration: one tab-separated line per event, each flushed to disk before the
// next step, so that an interrupted run never posts an article twice and never loses track of
// one. One journal holds every place an account is moved to.
//
//   time <TAB> address <TAB> outcome <TAB> detail <TAB> place
//
// The outcome is "pending" (about to be posted), "published" (detail: the post's address),
// "refused" (detail: the destination's status) or "failed" (detail: what went wrong). The place
// is where the article goes, as its address ("https://myblog.tistory.com", a WordPress site's
// "https://example.com", or "https://example.com/blog" for a site in a folder), or "*" for every
// place (a cut-off line recorded again: its article may
// have gone anywhere). Lines starting with "#" and blank lines are ignored. For each place, an
// article's state is its last line for that place; a run reads and writes only its own place's.
//
// Lines written before places were recorded have four fields; they are read without a rewrite:
//   - "published" with an address in its detail counts for the place of that address's host (the
//     scheme aside: an old address may be http://; ports only where both name one); when no known
//     place has that host (a place of the journal's lines, or the run's own), the article counts
//     as pending for the run's place, which looks it up before posting;
//   - "published" without an address counts for the place that claims such lines (the blog, the
//     only place that wrote them), and for no other;
//   - "pending", and a cut-off last line, count as pending for every place;
//   - "failed" and "refused" count for every place, and are tried again.
//
// A run holds its place's lock (a file beside the journal, `.JOURNAL.PLACE.lock`, under flock)
// from the moment it opens the journal, so that two runs to one place cannot both post, while a
// run to another place may go on beside it. Each line is appended whole under a short lock of the
// journal itself. The journal and its locks are never opened through a symbolic link. A last line
// without its line feed (cut off, as by a power cut) is not an error: its article counts as
// pending for every place, with a warning.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/ledger_state.hpp"
#include "platform/error.hpp"
#include "platform/sys/owned.hpp"

namespace ferry::pipeline {

// A journal that cannot be opened, read, locked or written (kind local_file). The batch stops on
// it: posting on without a record could post an article twice.
struct JournalError : ferry::Error {
  explicit JournalError(const std::string& message) : ferry::Error(Kind::local_file, message) {}
};

// The journal's word for a state: "pending" (started), "published" (done), "refused", "failed".
const char* state_name(LedgerState outcome);

// Where articles end up, as the journal keys them.
struct Place {
  // "https://myblog.tistory.com": scheme, host and port (and a site's folder), lower case, no
  // final "/".
  std::string origin;
  // Whether a four-field "published" line without an address counts for this place.
  bool claims_unaddressed = false;
};

// The place field that stands for every place.
inline constexpr std::string_view kEveryPlace = "*";

// The post's address a "published" line's detail begins with ("https://myblog.tistory.com/201;
// a note…"), if it begins with an absolute address.
std::optional<std::string> post_address(std::string_view detail);

// One line of a journal, as read.
struct JournalLine {
  std::string time;  // "2026-05-24T21:40:00+0900"
  std::string address;
  LedgerState state = LedgerState::started;
  std::string detail;
  std::optional<std::string> place;  // nothing for a four-field line
};

// One article's state at one place, as the journal's lines leave it.
struct PlaceEntry {
  // Its last line for the place: the article's address, and the detail of its state.
  const JournalLine* last = nullptr;
  // Its state there (pending for a four-field "published" line at an address no place knows).
  LedgerState state = LedgerState::started;
  // For a pending article, the time of the line that made it pending; otherwise null.
  const std::string* since = nullptr;
};

// What a journal says of one place.
struct PlaceStates {
  std::map<std::string, LedgerState> states;  // by article address
  // For each pending article, the time of the line that made it pending.
  std::map<std::string, std::string> since;
  // For each article, its last line for this place (the detail of its state).
  std::map<std::string, const JournalLine*> last;
};

class Journal {
 public:
  // Opens the journal at `path` for the run to `place`, creating it (and syncing its directory)
  // when missing, takes the place's lock and reads it. Fails at once, naming the file, when
  // another run to that place holds the lock, when the path is a symbolic link or not a regular
  // file, or when a line cannot be read (with its line number). A cut-off last line is removed
  // from the file and recorded again, complete, as its article's pending line for every place;
  // `warnings()` says so.
  Journal(std::filesystem::path path, Place place);
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // What a journal holds, read without a lock and without writing.
  struct Snapshot {
    std::vector<JournalLine> lines;  // in order, the cut-off last line as pending for every place
    std::vector<std::string> warnings;  // one line each, e.g. about a cut-off last line
    // The places the lines name, in the order first named ("*" aside).
    std::vector<std::string> places() const;
    // What the lines say of `place`; its pointers point into `lines`.
    PlaceStates for_place(const Place& place) const;
    // What the lines say of each of `places` (distinct origins), read in one pass whatever their
    // number: for each, its articles in the order of their last lines there, with the states,
    // times and last lines for_place() gives it. The pointers point into `lines`.
    std::vector<std::vector<PlaceEntry>> for_places(const std::vector<Place>& places) const;
  };
  // Reads the journal at `path` (a missing file is an empty journal) without locking or
  // changing it: a dry run does this, and may run beside a real run.
  static Snapshot read(const std::filesystem::path& path);
  // Reads `text`, a journal's content as it was read from `path` (which failures and warnings
  // name). Fails on a line that cannot be read, with its line number.
  static Snapshot read_text(std::string_view text, const std::filesystem::path& path);

  // The last recorded outcome of `address` for this run's place, if any.
  std::optional<LedgerState> state(const std::string& address) const;

  // For a pending article, the time of the line that made it pending, as the journal wrote it.
  std::optional<std::string> pending_since(const std::string& address) const;

  // For a published article, where it is: the post's address its last line names, or else this
  // run's place.
  std::optional<std::string> published_at(const std::string& address) const;

  // What opening the journal found worth telling the user, one line each.
  const std::vector<std::string>& warnings() const { return warnings_; }

  // Appends one line for this run's place and syncs it to disk before returning.
  void record(const std::string& address, LedgerState outcome, const std::string& detail = "");

 private:
  void append(const std::string& line);
  // Reads the journal under its own lock, mends a cut-off last line, and keeps this place's
  // states.
  void read_and_mend();

  std::filesystem::path path_;
  Place place_;
  std::map<std::string, LedgerState> states_;
  std::map<std::string, std::string> since_;
  std::map<std::string, std::string> posts_;  // for each published article, its post's address
  std::vector<std::string> warnings_;
  sys::UniqueFd lock_;  // the place's lock, held while the journal is open
  sys::UniqueFd fd_;
};

// The lock file of `place` beside the journal at `journal`: ".NAME.HOST[_PORT].lock" in the
// journal's folder.
std::filesystem::path place_lock_path(const std::filesystem::path& journal, const Place& place);

}  // namespace ferry::pipeline

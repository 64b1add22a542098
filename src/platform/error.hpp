#pragma once
// The one kind of failure every layer raises: a ferry::Error says, besides its one-line message,
// what kind of thing went wrong. The journal's failed lines and the progress line name the kind
// (`kind_name`), and tests assert it; callers catch a subclass only where they must tell one
// failure from the others (http::Error, settings::SettingsError, html::ParseError,
// pipeline::StatusError, pipeline::JournalError, UsageError).
//
// Programming faults (an unsupported selector, a pattern that does not compile, a negative
// pause) stay std::logic_error: they are not the world's doing, and no kind fits them.

#include <stdexcept>
#include <string>

namespace ferry {

enum class Kind {
  network,     // a request failed: connection, TLS, time-out, too slow, too large, cut off
  reply,       // a server answered something we cannot use: a bad status, JSON or field
  page,        // a community page is not what we expect: no title, a bad time, too deep
  refused,     // the blog refused or did not confirm the post
  local_file,  // a file we read or write: staging, the journal, media output, a post's file
  settings,    // info.conf: missing, unreadable as ini, or a bad value
  usage,       // the command line, or what the user gave on standard input (the password)
  system,      // the operating system refused a process-wide step (a limit, a process)
};

// The kind as one short lower-case word: "network", "reply", "page", "refused", "file",
// "settings", "usage", "system".
const char* kind_name(Kind kind);

class Error : public std::runtime_error {
 public:
  Error(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// A mistake on the command line that only the command itself can see (an article named that
// the archive does not hold): kind usage, and the program ends as for a command line that does
// not parse, exit status 2, before anything is done.
struct UsageError : Error {
  explicit UsageError(const std::string& message) : Error(Kind::usage, message) {}
};

}  // namespace ferry

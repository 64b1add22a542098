#pragma once
// What the journal's passes share, and nothing outside them uses: reading its lines
// (journal_read.cpp), resolving each place's states (journal_places.cpp), its locks and appending
// (journal_append.cpp), and mending a cut-off last line (journal_mend.cpp).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/journal.hpp"
#include "platform/text/text.hpp"

namespace ferry::pipeline::detail {

// A field as it is written: tabs and line breaks would split the line, so they become blanks.
std::string field(std::string_view text);

// The host and the port (empty when the address names none) of an absolute address, as it
// writes them; nothing when it is not one.
struct HostPortView {
  std::string_view host, port;
};
inline std::optional<HostPortView> host_port_view(std::string_view address) {
  const size_t scheme_end = address.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return std::nullopt;
  for (char c : address.substr(0, scheme_end)) {
    if (!text::is_ascii_alpha(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  std::string_view authority = address.substr(scheme_end + 3);
  authority = authority.substr(0, authority.find_first_of("/?#; "));
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  HostPortView found;
  size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
    found.port = authority.substr(colon + 1);
    authority = authority.substr(0, colon);
  }
  if (authority.empty()) return std::nullopt;
  found.host = authority;
  return found;
}

// The same, the host in lower case.
struct HostPort {
  std::string host, port;
};
inline std::optional<HostPort> host_port(std::string_view address) {
  const std::optional<HostPortView> view = host_port_view(address);
  if (!view) return std::nullopt;
  return HostPort{text::ascii_lower(view->host), std::string(view->port)};
}

JournalError open_error(const std::filesystem::path& path, int error);
JournalError not_regular(const std::filesystem::path& path);
JournalError read_error(const std::filesystem::path& path, int error);

// The journal's text read: its complete lines, and a cut-off last line apart.
struct TornLine {
  long number = 0;
  std::string text;
  std::optional<std::string> address;
};

struct Parsed {
  std::vector<JournalLine> lines;
  std::vector<std::string> warnings;
  size_t complete_size = 0;  // the bytes up to the last line feed
  std::optional<TornLine> torn;
};

// Reads the journal's text (as read from `path`, which failures and warnings name). Fails on a
// line that cannot be read, with its line number; a cut-off last line is its article's pending
// line for every place, with a warning.
Parsed parse(std::string_view text, const std::filesystem::path& path);

// What `lines` say of `place`; its pointers point into `lines`.
PlaceStates resolve(const std::vector<JournalLine>& lines, const Place& place);

// "2026-05-24T21:40:00+0900": now, as the journal writes its times.
std::string now_text();
void write_all(int fd, const std::string& text, const std::filesystem::path& path);
void sync(int fd, const std::filesystem::path& path);

// Holds the journal's own lock while one line is appended or the journal is read and mended:
// a whole line at a time, whichever run writes it.
class ShortLock {
 public:
  ShortLock(int fd, const std::filesystem::path& path);
  ~ShortLock();
  ShortLock(const ShortLock&) = delete;
  ShortLock& operator=(const ShortLock&) = delete;

 private:
  int fd_;
};

}  // namespace ferry::pipeline::detail

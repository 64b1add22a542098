// Reading the journal: its lines parsed, a cut-off last line taken as pending for every place,
// and the journal read without a lock (Journal::read).
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "pipeline/journal.hpp"
#include "pipeline/journal_detail.hpp"
#include "platform/sys/files.hpp"
#include "platform/text/text.hpp"

namespace ferry::pipeline {
namespace detail {

std::string field(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return out;
}

JournalError open_error(const std::filesystem::path& path, int error) {
  if (error == ELOOP) {
    return JournalError("the journal '" + path.string() +
                        "' is a symbolic link; ferry does not follow it (give the file "
                        "itself with --journal)");
  }
  return JournalError("cannot open the journal '" + path.string() + "': " + std::strerror(error));
}

JournalError not_regular(const std::filesystem::path& path) {
  return JournalError("the journal '" + path.string() + "' is not a regular file");
}

JournalError read_error(const std::filesystem::path& path, int error) {
  return JournalError("cannot read the journal '" + path.string() + "': " + std::strerror(error));
}

namespace {

std::optional<LedgerState> parse_state(std::string_view name) {
  for (LedgerState o :
       {LedgerState::started, LedgerState::done, LedgerState::refused, LedgerState::failed}) {
    if (name == state_name(o)) return o;
  }
  return std::nullopt;
}

// Whether `text` is a place field: "*", or an address (a scheme, "://", a host, and at most a
// folder: a site installed under one) without a query, a fragment or a blank.
bool is_place_field(std::string_view text) {
  if (text == kEveryPlace) return true;
  return host_port_view(text) && text.find_first_of("?#; ") == std::string_view::npos;
}

// The first two fields of a line (time and address), split at its first tabs; the address is
// empty when the line has no second field.
struct Leading {
  std::string_view time, address;
};
Leading leading_fields(std::string_view line) {
  const size_t first = line.find('\t');
  if (first == std::string_view::npos) return {line, {}};
  std::string_view rest = line.substr(first + 1);
  return {line.substr(0, first), rest.substr(0, rest.find('\t'))};
}

// A complete line's fields as a JournalLine; nothing when it cannot be read. A line of five
// fields or more whose last is a place is a line of today; anything else keeps its later tabs
// in the detail (four fields). The fields are found in place, without a list of them: a journal
// of many lines is read with no allocation but the line's own strings.
std::optional<JournalLine> parse_line(std::string_view line) {
  const size_t tab1 = line.find('\t');
  if (tab1 == std::string_view::npos) return std::nullopt;
  const size_t tab2 = line.find('\t', tab1 + 1);
  if (tab2 == std::string_view::npos) return std::nullopt;
  const size_t tab3 = line.find('\t', tab2 + 1);
  if (tab3 == std::string_view::npos) return std::nullopt;
  const std::string_view time = line.substr(0, tab1);
  const std::string_view address = line.substr(tab1 + 1, tab2 - tab1 - 1);
  std::optional<LedgerState> state = parse_state(line.substr(tab2 + 1, tab3 - tab2 - 1));
  if (!state || time.empty() || address.empty()) return std::nullopt;
  // The detail is everything from the fourth field to the place, its tabs kept.
  std::string_view detail = line.substr(tab3 + 1);
  std::optional<std::string> place;
  if (const size_t last = detail.rfind('\t'); last != std::string_view::npos) {
    const std::string_view candidate = detail.substr(last + 1);
    if (is_place_field(candidate)) {
      place = std::string(candidate);
      detail = detail.substr(0, last);
    }
  }
  return JournalLine{std::string(time), std::string(address), *state, std::string(detail),
                     std::move(place)};
}

}  // namespace

Parsed parse(std::string_view text, const std::filesystem::path& path) {
  Parsed parsed;
  size_t last_feed = text.rfind('\n');
  parsed.complete_size = last_feed == std::string_view::npos ? 0 : last_feed + 1;
  // One line a line feed (and a cut-off last line): the vector is sized once, not grown.
  parsed.lines.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  long number = 0;
  for (size_t start = 0; start < parsed.complete_size;) {
    size_t feed = text.find('\n', start);
    std::string_view line = text.substr(start, feed - start);
    start = feed + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;
    std::optional<JournalLine> read = parse_line(line);
    if (!read) {
      throw JournalError("the journal '" + path.string() + "' line " + std::to_string(number) +
                         " cannot be read: expected time, address, outcome (pending, "
                         "published, refused or failed) and detail, separated by tabs");
    }
    parsed.lines.push_back(std::move(*read));
  }
  std::string_view rest = text.substr(parsed.complete_size);
  if (rest.empty()) return parsed;

  // A last line without its line feed was being written when the run was cut off: whatever it
  // says, the post it is about may or may not have gone out, anywhere, so that article is
  // pending for every place.
  TornLine torn;
  torn.number = number + 1;
  torn.text = field(rest);
  const Leading fields = leading_fields(rest);
  std::string where = "the journal '" + path.string() + "' line " + std::to_string(torn.number);
  if (rest[0] != '#' && !fields.address.empty()) {
    torn.address = std::string(fields.address);
    parsed.lines.push_back({std::string(fields.time), *torn.address, LedgerState::started, "",
                            std::string(kEveryPlace)});
    parsed.warnings.push_back(where +
                              " is cut off (no line feed at its end, as after a power cut); its "
                              "article " +
                              *torn.address + " counts as pending");
  } else {
    parsed.warnings.push_back(
        where +
        " is cut off (no line feed at its end, as after a power cut) and names no "
        "article; it is dropped");
  }
  parsed.torn = std::move(torn);
  return parsed;
}

}  // namespace detail

using detail::host_port;
using detail::not_regular;
using detail::open_error;
using detail::read_error;

std::optional<std::string> post_address(std::string_view detail) {
  detail = text::trim_ascii_blanks(detail);
  std::string_view first = detail.substr(0, detail.find_first_of("; "));
  if (!host_port(first)) return std::nullopt;
  return std::string(first);
}

const char* state_name(LedgerState outcome) {
  switch (outcome) {
    case LedgerState::started:
      return "pending";
    case LedgerState::done:
      return "published";
    case LedgerState::refused:
      return "refused";
    case LedgerState::failed:
      return "failed";
  }
  return "?";
}

Journal::Snapshot Journal::read(const std::filesystem::path& path) {
  // Opened without blocking: a FIFO planted at the path must not hold the run up; it is refused.
  sys::ReadAll read = sys::read_file(AT_FDCWD, path, {});
  switch (read.fault.step) {
    case sys::FileStep::none:
      return read_text(read.bytes, path);
    case sys::FileStep::open:
      if (read.fault.error == ENOENT) return {};
      throw open_error(path, read.fault.error);
    case sys::FileStep::not_regular:
      throw not_regular(path);
    default:
      throw read_error(path, read.fault.error);
  }
}

Journal::Snapshot Journal::read_text(std::string_view text, const std::filesystem::path& path) {
  detail::Parsed parsed = detail::parse(text, path);
  return {std::move(parsed.lines), std::move(parsed.warnings)};
}

}  // namespace ferry::pipeline

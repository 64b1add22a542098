/*
 * Keeps an append-only, tab-separated record of each article address's migration outcome. The
 * constructor reads the existing file into a map from address to its latest outcome, where later
 * lines override earlier ones. It then opens the file for appending and writes the header if the
 * file is empty. `record` appends a timestamped line, syncs it to disk, and only then updates the
 * map, so `state` reflects what is on disk plus this run. Addresses are stored with tabs and line
 * breaks blanked, and lookups blank them the same way.
 */
#include "app/journal.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "platform/http.hpp"

namespace ferry::app {
namespace {

// Written only into an empty file; read skips it, like every line starting with '#'.
constexpr const char* kHeader = "# ferry journal: time, address, outcome, detail (tab-separated)\n";

// A field as it is written: tabs and line breaks would split the line, so they become blanks.
std::string field(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return out;
}

// An unknown name gives nullopt, which read reports as an unreadable line.
std::optional<Outcome> parse_outcome(std::string_view name) {
  for (Outcome o : {Outcome::pending, Outcome::published, Outcome::refused, Outcome::failed}) {
    if (name == outcome_name(o)) return o;
  }
  return std::nullopt;
}

std::string now_text() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[64];
  // The local time with its UTC offset, so the entries still order correctly when read elsewhere.
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S%z", &local);
  return buffer;
}

void write_all(int fd, const std::string& text, const std::filesystem::path& path) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // An interrupted write is retried, and a partial write continues from `done` until every byte
    // is out.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      throw std::runtime_error("cannot write the journal '" + path.string() +
                               "': " + std::strerror(errno));
    }
    done += static_cast<size_t>(n);
  }
}

}  // namespace

const char* outcome_name(Outcome outcome) {
  switch (outcome) {
    case Outcome::pending:
      return "pending";
    case Outcome::published:
      return "published";
    case Outcome::refused:
      return "refused";
    case Outcome::failed:
      return "failed";
  }
  // Reached only for a value outside the four enumerators.
  return "?";
}

std::map<std::string, Outcome> Journal::read(const std::filesystem::path& path) {
  std::map<std::string, Outcome> states;
  std::ifstream in(path, std::ios::binary);
  // A missing file counts as an empty journal; one that exists but cannot be opened fails.
  if (!in) {
    if (std::filesystem::exists(path)) {
      throw std::runtime_error("cannot read the journal '" + path.string() + "'");
    }
    return states;
  }
  std::string line;
  // At most three tabs split the line, so any further tab stays in the detail:
  // "t\ta\tpublished\tx\ty" has the detail "x\ty". Fewer than three tabs leave fewer than four
  // fields and fail.
  for (long number = 1; std::getline(in, line); ++number) {
    // Drops a carriage return from a line ending in CRLF, so "published\r" still parses.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string_view> fields;
    std::string_view rest(line);
    while (fields.size() < 3) {
      size_t tab = rest.find('\t');
      if (tab == std::string_view::npos) break;
      fields.push_back(rest.substr(0, tab));
      rest.remove_prefix(tab + 1);
    }
    fields.push_back(rest);
    std::optional<Outcome> outcome =
        fields.size() == 4 ? parse_outcome(fields[2]) : std::optional<Outcome>{};
    if (!outcome || fields[0].empty() || fields[1].empty()) {
      throw std::runtime_error("the journal '" + path.string() + "' line " +
                               std::to_string(number) +
                               " cannot be read: expected time, address, outcome (pending, "
                               "published, refused or failed) and detail, separated by tabs");
    }
    // A later line for the same address overrides an earlier one, so the map holds each address's
    // latest outcome.
    states[std::string(fields[1])] = *outcome;
  }
  return states;
}

Journal::Journal(std::filesystem::path path) : path_(std::move(path)), states_(read(path_)) {
  // O_APPEND makes each write land at the end; the 0600 mode applies only when the file is
  // created.
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    throw std::runtime_error("cannot open the journal '" + path_.string() +
                             "': " + std::strerror(errno));
  }
  // A failed lseek (negative size) writes neither the header nor a line feed.
  off_t size = lseek(fd_, 0, SEEK_END);
  if (size == 0) {
    write_all(fd_, kHeader, path_);
  } else if (size > 0) {
    // A last line without its line feed (an edit by hand) must not swallow our first one.
    std::ifstream in(path_, std::ios::binary);
    in.seekg(size - 1);
    if (in.get() != '\n') write_all(fd_, "\n", path_);
  }
}

Journal::~Journal() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<Outcome> Journal::state(const std::string& address) const {
  // Blanked the same way as on record, so an address containing a tab still finds its stored form.
  auto it = states_.find(field(address));
  if (it == states_.end()) return std::nullopt;
  return it->second;
}

void Journal::record(const std::string& address, Outcome outcome, const std::string& detail) {
  std::string line = now_text() + "\t" + field(address) + "\t" + outcome_name(outcome) + "\t" +
                     field(http::redact(detail)) + "\n";
  write_all(fd_, line, path_);
  // The line must reach the disk before the map changes; a failed sync throws and leaves `states_`
  // as it was.
  if (::fsync(fd_) != 0) {
    throw std::runtime_error("cannot sync the journal '" + path_.string() +
                             "' to disk: " + std::strerror(errno));
  }
  states_[field(address)] = outcome;
}

}  // namespace ferry::app

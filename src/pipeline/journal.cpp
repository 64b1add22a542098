#include "pipeline/journal.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http/http.hpp"
#include "platform/sys/files.hpp"
#include "platform/sys/owned.hpp"

namespace ferry::pipeline {
namespace {

constexpr const char* kHeader = "# ferry journal: time, address, outcome, detail (tab-separated)\n";

// A field as it is written: tabs and line breaks would split the line, so they become blanks.
std::string field(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return out;
}

std::optional<JournalState> parse_state(std::string_view name) {
  for (JournalState o : {JournalState::pending, JournalState::published, JournalState::refused,
                         JournalState::failed}) {
    if (name == state_name(o)) return o;
  }
  return std::nullopt;
}

std::string now_text() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[64];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S%z", &local);
  return buffer;
}

void write_all(int fd, const std::string& text, const std::filesystem::path& path) {
  if (sys::FileFault fault = sys::write_all(fd, text)) {
    throw JournalError("cannot write the journal '" + path.string() +
                       "': " + std::strerror(fault.error));
  }
}

void sync(int fd, const std::filesystem::path& path) {
  if (::fsync(fd) != 0) {
    throw JournalError("cannot sync the journal '" + path.string() +
                       "' to disk: " + std::strerror(errno));
  }
}

// Makes the journal's name in its directory durable, so that a power cut after its first
// records cannot leave a directory without it.
void sync_directory(const std::filesystem::path& path) {
  std::filesystem::path parent = path.parent_path();
  if (parent.empty()) parent = ".";
  const sys::FileFault fault = sys::sync_directory(parent);
  if (fault.step == sys::FileStep::open) {
    throw JournalError("cannot open the journal's directory '" + parent.string() +
                       "' to sync it: " + std::strerror(fault.error));
  }
  // A file system that cannot sync a directory (EINVAL) keeps names durable by itself.
  if (fault && fault.error != EINVAL) {
    throw JournalError("cannot sync the journal's directory '" + parent.string() +
                       "': " + std::strerror(fault.error));
  }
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

void check_regular(int fd, const std::filesystem::path& path) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) throw not_regular(path);
}

JournalError read_error(const std::filesystem::path& path, int error) {
  return JournalError("cannot read the journal '" + path.string() + "': " + std::strerror(error));
}

std::string read_all(int fd, const std::filesystem::path& path) {
  sys::ReadAll read = sys::read_all(fd);
  if (read.fault) throw read_error(path, read.fault.error);
  return std::move(read.bytes);
}

// The fields of a journal line: up to three tabs split it, the detail keeps any later ones.
std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  while (fields.size() < 3) {
    size_t tab = line.find('\t');
    if (tab == std::string_view::npos) break;
    fields.push_back(line.substr(0, tab));
    line.remove_prefix(tab + 1);
  }
  fields.push_back(line);
  return fields;
}

// Keeps, for an article that turns pending, the time of the line that made it so, and forgets it
// once the article is anything else.
void note_since(std::map<std::string, std::string>& since,
                const std::map<std::string, JournalState>& states, const std::string& address,
                JournalState outcome, std::string_view time) {
  if (outcome != JournalState::pending) {
    since.erase(address);
    return;
  }
  auto known = states.find(address);
  if (known == states.end() || known->second != JournalState::pending) {
    since[address] = std::string(time);
  }
}

struct TornLine {
  long number = 0;
  std::string text;
  std::optional<std::string> address;
};

struct Parsed {
  std::map<std::string, JournalState> states;
  std::map<std::string, std::string> since;  // a pending article's first pending line's time
  std::vector<std::string> warnings;
  size_t complete_size = 0;  // the bytes up to the last line feed
  std::optional<TornLine> torn;
};

Parsed parse(std::string_view text, const std::filesystem::path& path) {
  Parsed parsed;
  size_t last_feed = text.rfind('\n');
  parsed.complete_size = last_feed == std::string_view::npos ? 0 : last_feed + 1;
  long number = 0;
  for (size_t start = 0; start < parsed.complete_size;) {
    size_t feed = text.find('\n', start);
    std::string_view line = text.substr(start, feed - start);
    start = feed + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string_view> fields = split_fields(line);
    std::optional<JournalState> outcome =
        fields.size() == 4 ? parse_state(fields[2]) : std::optional<JournalState>{};
    if (!outcome || fields[0].empty() || fields[1].empty()) {
      throw JournalError("the journal '" + path.string() + "' line " + std::to_string(number) +
                         " cannot be read: expected time, address, outcome (pending, "
                         "published, refused or failed) and detail, separated by tabs");
    }
    std::string address(fields[1]);
    note_since(parsed.since, parsed.states, address, *outcome, fields[0]);
    parsed.states[address] = *outcome;
  }
  std::string_view rest = text.substr(parsed.complete_size);
  if (rest.empty()) return parsed;

  // A last line without its line feed was being written when the run was cut off: whatever it
  // says, the post it is about may or may not have gone out, so that article is pending.
  TornLine torn;
  torn.number = number + 1;
  torn.text = field(rest);
  std::vector<std::string_view> fields = split_fields(rest);
  std::string where = "the journal '" + path.string() + "' line " + std::to_string(torn.number);
  if (rest[0] != '#' && fields.size() >= 2 && !fields[1].empty()) {
    torn.address = std::string(fields[1]);
    note_since(parsed.since, parsed.states, *torn.address, JournalState::pending, fields[0]);
    parsed.states[*torn.address] = JournalState::pending;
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

}  // namespace

const char* state_name(JournalState outcome) {
  switch (outcome) {
    case JournalState::pending:
      return "pending";
    case JournalState::published:
      return "published";
    case JournalState::refused:
      return "refused";
    case JournalState::failed:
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
  Parsed parsed = parse(text, path);
  return {std::move(parsed.states), std::move(parsed.warnings), std::move(parsed.since)};
}

Journal::Journal(std::filesystem::path path) : path_(std::move(path)) {
  constexpr int kFlags = O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  sys::UniqueFd fd(::open(path_.c_str(), kFlags | O_CREAT | O_EXCL, 0600));
  if (!fd && errno == EEXIST) fd.reset(::open(path_.c_str(), kFlags));
  if (!fd) throw open_error(path_, errno);
  check_regular(fd.get(), path_);
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      throw JournalError("the journal '" + path_.string() +
                         "' is in use by another ferry run; wait for it to end, or give "
                         "another file with --journal");
    }
    throw JournalError("cannot lock the journal '" + path_.string() + "': " + std::strerror(errno));
  }
  // Read under the lock, through the descriptor that holds it: what the last run wrote.
  Parsed parsed = parse(read_all(fd.get(), path_), path_);
  states_ = std::move(parsed.states);
  since_ = std::move(parsed.since);
  warnings_ = std::move(parsed.warnings);
  fd_ = std::move(fd);
  // A failure from here on closes the descriptor with the half-made journal.
  if (parsed.torn) {
    // The cut-off line goes; its article is recorded again, whole, as pending.
    if (::ftruncate(fd_.get(), static_cast<off_t>(parsed.complete_size)) != 0) {
      throw JournalError("cannot repair the journal '" + path_.string() +
                         "': " + std::strerror(errno));
    }
  }
  if (parsed.complete_size == 0) {
    write_all(fd_.get(), kHeader, path_);
    sync(fd_.get(), path_);
    sync_directory(path_);
  }
  if (parsed.torn && parsed.torn->address) {
    record(*parsed.torn->address, JournalState::pending,
           "line " + std::to_string(parsed.torn->number) +
               " was cut off and is recorded again here: " + parsed.torn->text);
  }
}

Journal::~Journal() = default;

std::optional<JournalState> Journal::state(const std::string& address) const {
  auto it = states_.find(field(address));
  if (it == states_.end()) return std::nullopt;
  return it->second;
}

void Journal::record(const std::string& address, JournalState outcome, const std::string& detail) {
  std::string now = now_text();
  std::string line = now + "\t" + field(address) + "\t" + state_name(outcome) + "\t" +
                     field(secrets::redact(detail)) + "\n";
  write_all(fd_.get(), line, path_);
  sync(fd_.get(), path_);
  note_since(since_, states_, field(address), outcome, now);
  states_[field(address)] = outcome;
}

std::optional<std::string> Journal::pending_since(const std::string& address) const {
  auto it = since_.find(field(address));
  if (it == since_.end()) return std::nullopt;
  return it->second;
}

}  // namespace ferry::pipeline

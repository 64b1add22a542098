#include "pipeline/journal.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <set>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/secrets/redaction.hpp"
#include "platform/sys/files.hpp"
#include "platform/sys/owned.hpp"
#include "platform/text/text.hpp"

namespace ferry::pipeline {
namespace {

constexpr const char* kHeader =
    "# ferry journal: time, address, outcome, detail, place (tab-separated)\n";

// A field as it is written: tabs and line breaks would split the line, so they become blanks.
std::string field(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return out;
}

std::optional<LedgerState> parse_state(std::string_view name) {
  for (LedgerState o :
       {LedgerState::started, LedgerState::done, LedgerState::refused, LedgerState::failed}) {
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

JournalError in_use(const std::filesystem::path& path) {
  return JournalError("the journal '" + path.string() +
                      "' is in use by another ferry run; wait for it to end, or give "
                      "another file with --journal");
}

// Holds the journal's own lock while one line is appended or the journal is read and mended:
// a whole line at a time, whichever run writes it.
class ShortLock {
 public:
  ShortLock(int fd, const std::filesystem::path& path) : fd_(fd) {
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        throw JournalError("cannot lock the journal '" + path.string() +
                           "': " + std::strerror(errno));
      }
    }
  }
  ~ShortLock() { ::flock(fd_, LOCK_UN); }
  ShortLock(const ShortLock&) = delete;
  ShortLock& operator=(const ShortLock&) = delete;

 private:
  int fd_;
};

// The host and the port (empty when the address names none) of an absolute address, as it
// writes them; nothing when it is not one.
struct HostPortView {
  std::string_view host, port;
};
std::optional<HostPortView> host_port_view(std::string_view address) {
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
std::optional<HostPort> host_port(std::string_view address) {
  const std::optional<HostPortView> view = host_port_view(address);
  if (!view) return std::nullopt;
  return HostPort{text::ascii_lower(view->host), std::string(view->port)};
}

// Whether the address `address` is at `place`: the same host, and the same port where both
// name one.
bool same_place(const HostPort& address, const HostPort& place) {
  return address.host == place.host &&
         (address.port.empty() || place.port.empty() || address.port == place.port);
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

// What one line does to an article's state for a place.
enum class Effect { apply, as_pending, forget, none };

class Resolver {
 public:
  Resolver(const std::vector<JournalLine>& lines, const Place& place) : place_(place) {
    here_ = host_port(place.origin).value_or(HostPort{});
    // Each other place once, however many lines name it.
    std::set<std::string_view> seen;
    for (const JournalLine& line : lines) {
      if (!line.place || *line.place == kEveryPlace || *line.place == place.origin) continue;
      if (!seen.insert(*line.place).second) continue;
      if (std::optional<HostPort> other = host_port(*line.place)) others_.push_back(*other);
    }
  }

  Effect effect(const JournalLine& line) const {
    if (line.place) {
      return *line.place == kEveryPlace || *line.place == place_.origin ? Effect::apply
                                                                        : Effect::none;
    }
    if (line.state != LedgerState::done) return Effect::apply;
    std::string_view detail = text::trim_ascii_blanks(line.detail);
    std::optional<HostPort> at = host_port(detail.substr(0, detail.find_first_of("; ")));
    if (!at) return place_.claims_unaddressed ? Effect::apply : Effect::forget;
    if (same_place(*at, here_)) return Effect::apply;
    for (const HostPort& other : others_) {
      if (same_place(*at, other)) return Effect::forget;
    }
    return Effect::as_pending;  // published somewhere no place knows: looked up before posting
  }

 private:
  const Place& place_;
  HostPort here_;
  std::vector<HostPort> others_;
};

// Keeps, for an article that turns pending, the time of the line that made it so, and forgets
// it once the article is anything else.
void set_state(PlaceStates& out, const JournalLine& line, LedgerState state) {
  auto known = out.states.find(line.address);
  if (state != LedgerState::started) {
    out.since.erase(line.address);
  } else if (known == out.states.end() || known->second != LedgerState::started) {
    out.since[line.address] = line.time;
  }
  out.states[line.address] = state;
  out.last[line.address] = &line;
}

PlaceStates resolve(const std::vector<JournalLine>& lines, const Place& place) {
  PlaceStates out;
  const Resolver resolver(lines, place);
  for (const JournalLine& line : lines) {
    switch (resolver.effect(line)) {
      case Effect::apply:
        set_state(out, line, line.state);
        break;
      case Effect::as_pending:
        set_state(out, line, LedgerState::started);
        break;
      case Effect::forget:
        out.states.erase(line.address);
        out.since.erase(line.address);
        out.last.erase(line.address);
        break;
      case Effect::none:
        break;
    }
  }
  return out;
}

// Every place's states in one pass over the lines (Snapshot::for_places). What a line does to an
// article is the same at most places: a line for one place touches that place alone, and a line
// for every place (a "*" line, a four-field line) touches the others all alike, all but the few
// its address names. So each article keeps one state for "everywhere else" and a state of its
// own for each place a line of that place (or its address) touched since the last line that
// made them all alike again; a line's cost does not grow with the number of places. The rules
// are the Resolver's, for each place at once.
class AllPlaces {
 public:
  AllPlaces(const std::vector<JournalLine>& lines, const std::vector<Place>& places,
            const std::vector<std::string>& named)
      : places_(places) {
    index_.reserve(places.size());
    for (std::uint32_t i = 0; i < places.size(); ++i) {
      index_.emplace(places[i].origin, i);
      if (std::optional<HostPort> at = host_port(places[i].origin)) {
        by_host_[at->host].push_back({at->port, i});
      }
      if (places[i].claims_unaddressed) claimers_.push_back(i);
    }
    for (const std::string& origin : named) {
      if (std::optional<HostPort> at = host_port(origin))
        named_by_host_[at->host].push_back(at->port);
    }
    articles_.reserve(lines.size() / 2 + 1);
    for (const JournalLine& line : lines) read(line);
  }

  std::vector<std::vector<PlaceEntry>> result() const {
    std::vector<std::vector<PlaceEntry>> out(places_.size());
    std::vector<std::size_t> stamp(places_.size(), 0);  // article index + 1 of its own state
    for (std::size_t a = 0; a < articles_.size(); ++a) {
      const Article& article = articles_[a];
      for (const Own& own : article.own) {
        const JournalLine* last = std::max(own.state.last, article.everywhere.last);
        out[own.place].push_back({last, own.state.state, own.state.since});
        stamp[own.place] = a + 1;
      }
      if (!article.everywhere.known) continue;
      for (std::size_t p = 0; p < places_.size(); ++p) {
        if (stamp[p] == a + 1) continue;
        out[p].push_back(
            {article.everywhere.last, article.everywhere.state, article.everywhere.since});
      }
    }
    for (std::vector<PlaceEntry>& entries : out) {
      std::sort(entries.begin(), entries.end(),
                [](const PlaceEntry& x, const PlaceEntry& y) { return x.last < y.last; });
    }
    return out;
  }

 private:
  struct State {
    bool known = false;
    LedgerState state = LedgerState::started;
    const std::string* since = nullptr;
    const JournalLine* last = nullptr;
  };
  // An article's state at one place, apart from the others'. One that no line of its own has
  // touched since the last line for every place is pending (only a pending line leaves states
  // apart), and its last line is that line (the later of the two lines).
  struct Own {
    std::uint32_t place;
    State state;
    bool touched;  // by a line of its own since the last line for every place
  };
  struct Article {
    State everywhere;  // at each place without an Own
    std::vector<Own> own;
    std::vector<std::uint32_t> touched;  // indices into own
  };

  static std::uint64_t key(std::size_t article, std::uint32_t place) {
    return (static_cast<std::uint64_t>(article) << 32) | place;
  }

  // The state after `line` makes an article `state` where it was `before`.
  static State after(const State& before, const JournalLine& line, LedgerState state) {
    const std::string* since = nullptr;
    if (state == LedgerState::started) {
      since = before.known && before.state == LedgerState::started ? before.since : &line.time;
    }
    return {true, state, since, &line};
  }

  // `line` makes the article `state` at the place `place` alone.
  void at_one(std::size_t a, std::uint32_t place, const JournalLine& line, LedgerState state) {
    Article& article = articles_[a];
    auto [it, added] = own_.try_emplace(key(a, place), article.own.size());
    if (added) {
      article.own.push_back({place, article.everywhere, false});
    }
    Own& own = article.own[it->second];
    own.state = after(own.state, line, state);
    if (!own.touched) {
      own.touched = true;
      article.touched.push_back(static_cast<std::uint32_t>(it->second));
    }
  }

  // `line` makes the article `state` at every place, or forgets it there (nothing).
  void at_every(std::size_t a, const JournalLine& line, std::optional<LedgerState> state) {
    Article& article = articles_[a];
    if (state == LedgerState::started) {
      for (std::uint32_t i : article.touched) {
        Own& own = article.own[i];
        own.state = after(own.state, line, LedgerState::started);
        own.touched = false;
      }
      article.touched.clear();
      article.everywhere = after(article.everywhere, line, LedgerState::started);
      return;
    }
    // Any other state, or none, is the same everywhere: no place keeps its own.
    for (const Own& own : article.own) own_.erase(key(a, own.place));
    article.own.clear();
    article.touched.clear();
    article.everywhere = state ? after(article.everywhere, line, *state) : State{};
  }

  // The places whose origin has the host (and port) of `at`.
  std::vector<std::uint32_t> places_at(const HostPort& at) const {
    std::vector<std::uint32_t> found;
    auto candidates = by_host_.find(at.host);
    if (candidates == by_host_.end()) return found;
    for (const auto& [port, place] : candidates->second) {
      if (same_place(at, {at.host, port})) found.push_back(place);
    }
    return found;
  }

  // Whether a place the lines name has the host (and port) of `at`.
  bool named_at(const HostPort& at) const {
    auto candidates = named_by_host_.find(at.host);
    if (candidates == named_by_host_.end()) return false;
    return std::any_of(candidates->second.begin(), candidates->second.end(),
                       [&](const std::string& port) {
                         return same_place(at, {at.host, port});
                       });
  }

  void read(const JournalLine& line) {
    auto [found, added] = article_index_.try_emplace(line.address, articles_.size());
    if (added) articles_.emplace_back();
    const std::size_t a = found->second;
    if (line.place) {
      if (*line.place == kEveryPlace) return at_every(a, line, line.state);
      auto place = index_.find(*line.place);
      if (place != index_.end()) at_one(a, place->second, line, line.state);
      return;
    }
    if (line.state != LedgerState::done) return at_every(a, line, line.state);
    std::string_view detail = text::trim_ascii_blanks(line.detail);
    std::optional<HostPort> at = host_port(detail.substr(0, detail.find_first_of("; ")));
    if (!at) {
      // Published without an address: the claiming places' alone, forgotten elsewhere.
      at_every(a, line, std::nullopt);
      for (std::uint32_t place : claimers_) at_one(a, place, line, LedgerState::done);
      return;
    }
    // Published at the places of its address; elsewhere forgotten when a place the lines name
    // has that address (it went there), and pending when none does (looked up before posting).
    at_every(a, line,
             named_at(*at) ? std::nullopt : std::optional<LedgerState>(LedgerState::started));
    for (std::uint32_t place : places_at(*at)) at_one(a, place, line, LedgerState::done);
  }

  const std::vector<Place>& places_;
  std::unordered_map<std::string_view, std::uint32_t> index_;
  std::unordered_map<std::string, std::vector<std::pair<std::string, std::uint32_t>>> by_host_;
  std::unordered_map<std::string, std::vector<std::string>> named_by_host_;
  std::vector<std::uint32_t> claimers_;
  std::unordered_map<std::string_view, std::size_t> article_index_;
  std::vector<Article> articles_;
  std::unordered_map<std::uint64_t, std::size_t> own_;  // (article, place) to its Own
};

// The place's name in a lock file's name: its host, and "_PORT" when it names a port; any byte
// but a letter, a digit, '.' and '-' becomes '_'.
std::string lock_label(const Place& place) {
  std::optional<HostPort> origin = host_port(place.origin);
  std::string label =
      origin ? origin->host + (origin->port.empty() ? "" : "_" + origin->port) : place.origin;
  for (char& c : label) {
    if (!text::is_ascii_alpha(c) && !text::is_ascii_digit(c) && c != '.' && c != '-') c = '_';
  }
  return label;
}

}  // namespace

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

std::filesystem::path place_lock_path(const std::filesystem::path& journal, const Place& place) {
  return journal.parent_path() /
         ("." + journal.filename().string() + "." + lock_label(place) + ".lock");
}

std::vector<std::string> Journal::Snapshot::places() const {
  std::vector<std::string> named;
  std::unordered_set<std::string_view> seen;
  for (const JournalLine& line : lines) {
    if (!line.place || *line.place == kEveryPlace) continue;
    if (seen.insert(*line.place).second) named.push_back(*line.place);
  }
  return named;
}

PlaceStates Journal::Snapshot::for_place(const Place& place) const { return resolve(lines, place); }

std::vector<std::vector<PlaceEntry>> Journal::Snapshot::for_places(
    const std::vector<Place>& places) const {
  return AllPlaces(lines, places, this->places()).result();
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
  return {std::move(parsed.lines), std::move(parsed.warnings)};
}

namespace {

// The place's lock beside the journal, held: one run per place. Fails as another run's journal
// when another run holds it.
sys::UniqueFd take_place_lock(const std::filesystem::path& journal, const Place& place) {
  const std::filesystem::path lock_path = place_lock_path(journal, place);
  sys::UniqueFd lock(
      ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!lock) {
    throw JournalError("cannot open the journal's lock '" + lock_path.string() +
                       "': " + std::strerror(errno));
  }
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) throw in_use(journal);
    throw JournalError("cannot lock the journal '" + journal.string() +
                       "': " + std::strerror(errno));
  }
  return lock;
}

}  // namespace

Journal::Journal(std::filesystem::path path, Place place)
    : path_(std::move(path)), place_(std::move(place)) {
  constexpr int kFlags = O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  sys::UniqueFd fd(::open(path_.c_str(), kFlags | O_CREAT | O_EXCL, 0600));
  const bool created = static_cast<bool>(fd);
  if (!fd && errno == EEXIST) fd.reset(::open(path_.c_str(), kFlags));
  if (!fd) throw open_error(path_, errno);
  check_regular(fd.get(), path_);
  if (created) sync_directory(path_);
  lock_ = take_place_lock(path_, place_);
  fd_ = std::move(fd);
  read_and_mend();
}

void Journal::read_and_mend() {
  // Read under the journal's own lock, through the descriptor that holds it: whole lines only.
  const ShortLock guard(fd_.get(), path_);
  sys::ReadAll read = sys::read_all(fd_.get());
  if (read.fault) throw read_error(path_, read.fault.error);
  Parsed parsed = parse(read.bytes, path_);
  warnings_ = std::move(parsed.warnings);
  if (parsed.torn) {
    // The cut-off line goes; its article is recorded again, whole, as pending everywhere.
    if (::ftruncate(fd_.get(), static_cast<off_t>(parsed.complete_size)) != 0) {
      throw JournalError("cannot repair the journal '" + path_.string() +
                         "': " + std::strerror(errno));
    }
  }
  if (parsed.complete_size == 0) {
    write_all(fd_.get(), kHeader, path_);
    sync(fd_.get(), path_);
  }
  if (parsed.torn && parsed.torn->address) {
    JournalLine& again = parsed.lines.back();
    again.time = now_text();
    again.detail = "line " + std::to_string(parsed.torn->number) +
                   " was cut off and is recorded again here: " + parsed.torn->text;
    write_all(fd_.get(),
              again.time + "\t" + field(again.address) + "\tpending\t" +
                  field(secrets::redact(again.detail)) + "\t" + std::string(kEveryPlace) + "\n",
              path_);
    sync(fd_.get(), path_);
  }
  PlaceStates mine = resolve(parsed.lines, place_);
  for (const auto& [address, line] : mine.last) {
    std::optional<std::string> post;
    if (mine.states.at(address) == LedgerState::done) post = post_address(line->detail);
    if (post) posts_[address] = std::move(*post);
  }
  states_ = std::move(mine.states);
  since_ = std::move(mine.since);
}

Journal::~Journal() = default;

std::optional<LedgerState> Journal::state(const std::string& address) const {
  auto it = states_.find(field(address));
  if (it == states_.end()) return std::nullopt;
  return it->second;
}

void Journal::append(const std::string& line) {
  const ShortLock guard(fd_.get(), path_);
  write_all(fd_.get(), line, path_);
  sync(fd_.get(), path_);
}

void Journal::record(const std::string& address, LedgerState outcome, const std::string& detail) {
  const std::string now = now_text();
  const std::string key = field(address);
  append(now + "\t" + key + "\t" + state_name(outcome) + "\t" + field(secrets::redact(detail)) +
         "\t" + place_.origin + "\n");
  auto known = states_.find(key);
  if (outcome != LedgerState::started) {
    since_.erase(key);
  } else if (known == states_.end() || known->second != LedgerState::started) {
    since_[key] = now;
  }
  states_[key] = outcome;
  std::optional<std::string> post;
  if (outcome == LedgerState::done) post = post_address(field(secrets::redact(detail)));
  if (post) {
    posts_[key] = std::move(*post);
  } else {
    posts_.erase(key);
  }
}

std::optional<std::string> Journal::pending_since(const std::string& address) const {
  auto it = since_.find(field(address));
  if (it == since_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> Journal::published_at(const std::string& address) const {
  const std::string key = field(address);
  auto known = states_.find(key);
  if (known == states_.end() || known->second != LedgerState::done) return std::nullopt;
  auto post = posts_.find(key);
  return post == posts_.end() ? place_.origin : post->second;
}

}  // namespace ferry::pipeline
